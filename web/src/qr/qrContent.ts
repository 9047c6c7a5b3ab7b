// What a QR code says: plain text or a Thai PromptPay payment (the EMVCo
// merchant-presented payload with its CRC), and the alt text and file stem
// a code inserted into a note gets.

export type QrContent = { kind: "text"; text: string } | { kind: "promptpay"; target: string; amount?: number };

export type PromptPayKind = "mobile" | "national-id" | "e-wallet";

export interface PromptPayTarget {
  kind: PromptPayKind;
  digits: string;
}

export const MAX_ALT_PAYLOAD = 80;
export const PROMPTPAY_MAX_AMOUNT = 9_999_999_999.99;
export const NOT_PROMPTPAY = "Not a PromptPay id: expected a 10-digit mobile, a 13-digit ID, or a 15-digit e-wallet id";
export const NOTHING_TO_ENCODE = "Nothing to encode";

export const PROMPTPAY_KIND_LABELS: Record<PromptPayKind, string> = {
  mobile: "mobile number",
  "national-id": "13-digit ID",
  "e-wallet": "e-Wallet ID",
};

const PROMPTPAY_APP_ID = "A000000677010111";

/** The PromptPay id in what was typed (every non-digit dropped), or null. */
export function parsePromptPayTarget(typed: string): PromptPayTarget | null {
  const d = typed.replace(/\D/g, "");
  if (d.length === 15) return { kind: "e-wallet", digits: d };
  if (d.length === 13) return { kind: "national-id", digits: d };
  if (d.length === 10 && d.startsWith("0")) return { kind: "mobile", digits: d };
  if (d.length === 9) return { kind: "mobile", digits: `0${d}` };
  if (d.length === 11 && d.startsWith("66")) return { kind: "mobile", digits: `0${d.slice(-9)}` };
  return null;
}

/** The amount field as typed: none when blank, not a number, or 0 or less; else rounded to satang. */
export function parseAmount(typed: string): number | undefined {
  const t = typed.trim().replace(/,/g, "");
  if (!t) return undefined;
  const n = Number(t);
  if (!Number.isFinite(n) || n <= 0) return undefined;
  return Math.round(n * 100) / 100;
}

/** One EMVCo field: tag, two-digit length, value. */
export function tlv(tag: string, value: string): string {
  if (value.length > 99) throw new Error(`Field ${tag} is too long for EMVCo TLV (${value.length} > 99)`);
  return `${tag}${String(value.length).padStart(2, "0")}${value}`;
}

/** CRC-16/CCITT-FALSE over the low byte of each character, as four upper-case hex digits. */
export function crc16(text: string): string {
  let crc = 0xffff;
  for (let i = 0; i < text.length; i++) {
    crc ^= (text.charCodeAt(i) & 0xff) << 8;
    for (let bit = 0; bit < 8; bit++) crc = crc & 0x8000 ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
  }
  return crc.toString(16).toUpperCase().padStart(4, "0");
}

/** The PromptPay payload for a typed id and an optional amount. */
export function promptPayPayload(targetText: string, amount?: number): string {
  const target = parsePromptPayTarget(targetText);
  if (!target) throw new Error(NOT_PROMPTPAY);
  if (amount !== undefined && amount !== 0) {
    if (!Number.isFinite(amount) || amount < 0) throw new Error("Amount must be a positive number");
    if (amount > PROMPTPAY_MAX_AMOUNT) throw new Error("Amount is above the PromptPay maximum (9999999999.99)");
  }
  const withAmount = amount !== undefined && amount > 0;
  const account =
    tlv("00", PROMPTPAY_APP_ID) +
    (target.kind === "mobile"
      ? tlv("01", `66${target.digits.slice(1)}`.padStart(13, "0"))
      : target.kind === "national-id"
        ? tlv("02", target.digits)
        : tlv("03", target.digits));
  const body =
    tlv("00", "01") +
    tlv("01", withAmount ? "12" : "11") +
    tlv("29", account) +
    tlv("58", "TH") +
    tlv("53", "764") +
    (withAmount ? tlv("54", amount!.toFixed(2)) : "") +
    "6304";
  return body + crc16(body);
}

/** The text a code encodes. */
export function qrPayload(content: QrContent): string {
  if (content.kind === "promptpay") return promptPayPayload(content.target, content.amount);
  const text = content.text.trim();
  if (!text) throw new Error(NOTHING_TO_ENCODE);
  return text;
}

/** A picture's alt text for the code. */
export function qrAlt(content: QrContent): string {
  if (content.kind === "promptpay") {
    const target = parsePromptPayTarget(content.target);
    const who = target ? `${PROMPTPAY_KIND_LABELS[target.kind]} ${target.digits}` : content.target;
    const amount =
      content.amount !== undefined && content.amount > 0
        ? `, ${content.amount.toLocaleString("en-US", { minimumFractionDigits: 2 })} baht`
        : "";
    return `PromptPay ${who}${amount}`;
  }
  const text = content.text.trim().replace(/\s+/g, " ");
  return text.length <= MAX_ALT_PAYLOAD ? `QR: ${text}` : `QR: ${text.slice(0, MAX_ALT_PAYLOAD - 1)}…`;
}

/** The file stem of an inserted code. */
export function qrSlug(content: QrContent): string {
  if (content.kind === "promptpay") {
    const target = parsePromptPayTarget(content.target);
    return target ? `qr-promptpay-${target.digits}` : "qr-promptpay";
  }
  const slug = content.text
    .toLowerCase()
    .replace(/^[a-z]+:\/\//, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 32)
    .replace(/-+$/, "");
  return slug ? `qr-${slug}` : "qr";
}

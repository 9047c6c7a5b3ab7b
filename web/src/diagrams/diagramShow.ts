// The small rules of showing a diagram page on a stage.

export const STAGE_MARGIN = 48;
export const MAX_SCALE = 2;
export const MIN_SCALE = 0.05;

export interface Size {
  width: number;
  height: number;
}

/** The picture's shown size: fitted inside the stage with a margin, at most twice as large, never smaller than 5 %. */
export function fitSize(stage: Size, picture: Size): Size {
  const scale = Math.max(
    MIN_SCALE,
    Math.min((stage.width - STAGE_MARGIN) / picture.width, (stage.height - STAGE_MARGIN) / picture.height, MAX_SCALE),
  );
  return { width: Math.round(picture.width * scale), height: Math.round(picture.height * scale) };
}

/** Text that holds no diagram yet: a new, empty file. */
export function isBlankText(text: string): boolean {
  return text.replace(/^\uFEFF/, "").trim() === "";
}

/** A one-page drawing this small has nothing in it. */
export function isEmptyPicture(pages: number, picture: Size): boolean {
  return pages === 1 && picture.width <= 2 && picture.height <= 2;
}

export function iconNotice(linkedImages: number): string | null {
  if (linkedImages <= 0) return null;
  return `${linkedImages === 1 ? "1 icon" : `${linkedImages} icons`} in this diagram can't be shown yet. They appear as blank boxes.`;
}

export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

export function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

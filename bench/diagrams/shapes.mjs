// The benchmark's diagram: n labelled boxes in rows of twenty, as draw.io XML.
export function shapes(n) {
  let cells = "";
  for (let i = 0; i < n; i++) {
    const x = (i % 20) * 70;
    const y = Math.floor(i / 20) * 60;
    cells += `<mxCell id="s${i}" value="Step ${i}" style="rounded=1;whiteSpace=wrap;html=1;" vertex="1" parent="1"><mxGeometry x="${x}" y="${y}" width="60" height="40" as="geometry"/></mxCell>`;
  }
  return `<mxfile><diagram id="b" name="Bench"><mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/>${cells}</root></mxGraphModel></diagram></mxfile>\n`;
}

// Writing a diagram tab's drawing to its file without the editor (the tab
// closed with Save): an SVG file gets a picture of page 0 drawn by the viewer.

import { writeDiagramFile } from "../documents/documents";
import { drawioSvgFile } from "./drawioRender";

export async function writeDiagramXml(path: string, xml: string): Promise<void> {
  const text = /\.svg$/i.test(path) ? await drawioSvgFile(xml) : xml;
  await writeDiagramFile(path, text);
}

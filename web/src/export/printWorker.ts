// Builds the printable page's body off the page thread; the page draws the
// diagrams, reads the pictures and measures the labels between the steps.

import { PrintBody, runStep, type PrintStep } from "./printBuild";
import { answerSteps } from "./stepWorker";

const body = new PrintBody();

answerSteps<PrintStep>((m) => runStep(body, m));

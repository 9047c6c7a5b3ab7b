// Imported before anything else: the moment the first module's code starts
// to run, after it was fetched and parsed.
import { markStart } from "../platform/startMarks";

markStart("page-code-runs");

// The page's own fetch, for the program's asset addresses (a note's picture
// files); web addresses never go this way but through the core.
export const fetch = (input: string): Promise<Response> => window.fetch(input);

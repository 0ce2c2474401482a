// Errors as the page shows them: one line a user can act on, with the tool's full text kept for
// a "Details" disclosure.

export interface ErrorSummary {
  summary: string;
  // The full text, when the summary leaves something out.
  details?: string;
}

const longestSummary = 140;

// Tool texts that mean the same to a user, however the tool words them.
const knownCauses: [RegExp, string][] = [
  [/is not recognized as (the )?name of a cmdlet|CommandNotFoundException/i, 'the command is not available on this Windows'],
  [/access is denied|UnauthorizedAccess|requires elevation/i, 'Windows refused it: administrator rights are needed'],
  [/ShellExecute runas failed \(code 5\)/, 'the administrator prompt was declined'],
];

function firstSentence(text: string): string {
  const line = text.split(/\r?\n/).find((candidate) => candidate.trim() !== '')?.trim() ?? '';
  const sentence = /^(.+?[.!?])(\s|$)/.exec(line)?.[1] ?? line;
  if (sentence.length <= longestSummary) return sentence;
  const cut = sentence.slice(0, longestSummary);
  return `${cut.slice(0, Math.max(cut.lastIndexOf(' '), 80))}…`;
}

export function summarizeError(text: string): ErrorSummary {
  const trimmed = text.trim();
  const known = knownCauses.find(([pattern]) => pattern.test(trimmed));
  const summary = known ? known[1] : firstSentence(trimmed);
  return summary === trimmed ? { summary } : { summary, details: trimmed };
}

// "Clear standby list could not be applied: the command is not available on this Windows".
export function tweakFailure(name: string, enable: boolean, error: string): ErrorSummary {
  const { summary, details } = summarizeError(error);
  const verb = enable ? 'applied' : 'reverted';
  return { summary: `${name} could not be ${verb}: ${summary}`, details };
}

// The bridge's texts for a page whose session key is gone or was never given.
export function sessionEnded(error: unknown): boolean {
  const text = String(error);
  return (
    text.startsWith('No session') ||
    text.startsWith('Session refused') ||
    text === 'Bridge error (HTTP 401)' ||
    text === 'Bridge error (HTTP 403)'
  );
}

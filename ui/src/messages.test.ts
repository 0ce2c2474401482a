import { describe, expect, it } from 'vitest';
import { sessionEnded, summarizeError, tweakFailure } from './messages';

const psError = [
  "Empty-StandbyList : The term 'Empty-StandbyList' is not recognized as the name of a cmdlet, function, script file, or operable program.",
  'At line:1 char:1',
  '+ CategoryInfo          : ObjectNotFound: (Empty-StandbyList:String) [], CommandNotFoundException',
].join('\n');

describe('error summaries', () => {
  it.each([
    [psError, 'the command is not available on this Windows', psError],
    ['ShellExecute runas failed (code 5)', 'the administrator prompt was declined', 'ShellExecute runas failed (code 5)'],
    ['Tweak not applicable on this hardware', 'Tweak not applicable on this hardware', undefined],
    ['First sentence. Second one.\nMore lines', 'First sentence.', 'First sentence. Second one.\nMore lines'],
  ])('%j reads "%s"', (text, summary, details) => {
    expect(summarizeError(text)).toEqual(details === undefined ? { summary } : { summary, details });
  });

  it('cuts a long line at a word, under 141 characters', () => {
    const text = `${'word '.repeat(60)}end`;
    const { summary, details } = summarizeError(text);
    expect(summary.length).toBeLessThanOrEqual(141);
    expect(summary.endsWith('word…')).toBe(true);
    expect(details).toBe(text);
  });

  it('names the tweak and the direction', () => {
    expect(tweakFailure('Clear standby list', true, psError)).toEqual({
      summary: 'Clear standby list could not be applied: the command is not available on this Windows',
      details: psError,
    });
    expect(tweakFailure('Disable HPET', false, 'Access is denied.').summary).toBe(
      'Disable HPET could not be reverted: Windows refused it: administrator rights are needed',
    );
  });

  it.each([
    ['No session: open Kelvra again from its launch address.', true],
    ['Session refused (HTTP 403): open Kelvra again.', true],
    ['Bridge error (HTTP 401)', true],
    ['Bridge error (HTTP 500)', false],
    ['Scan failed', false],
  ])('"%s" means the session ended: %s', (text, ended) => {
    expect(sessionEnded(text)).toBe(ended);
  });
});

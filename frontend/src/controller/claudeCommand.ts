/**
 * A first word the Claude program runs as one of its own commands: "/" and a name of ASCII letters, digits, "-",
 * "_" and ":", ended by the message's end or white space (`\s`). Any other character ("/café", "/cost.") makes
 * the message text for the model. The application refuses such a message by the same rule; both follow
 * claudeCommandWords.json.
 */
const COMMAND_WORD = /^\/[A-Za-z0-9:_-]+(?=$|\s)/;

/** The application's refusal of a Claude message that begins with a command word, or undefined. */
export function claudeCommandRefusal(prompt: string): string | undefined {
  const word = COMMAND_WORD.exec(prompt)?.[0];
  if (word === undefined) return undefined;
  return (
    `Claude may read a message that begins with \u201c${word}\u201d as one of its own commands, so it wasn\u2019t ` +
    "sent. To send it as text, start the message with another character, such as a quotation mark."
  );
}

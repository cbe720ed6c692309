import { shortcutLabel } from "../client/platform";

export const MESSAGE_FIELD_NAME = "Message Brisal";
export const RUNNING_PLACEHOLDER = "Steer the current task or queue what comes next…";
export const PLACEHOLDERS = [
  "What’s hiding in my wallets?",
  "Turn $1 of USDC into BONK…",
  "Find me a market worth betting on…",
  "Make a one-time card for dinner…",
  "Pay for an API and show me what it knows…",
  "Sign “gm from Brisal” with my wallet…",
] as const;
export const PLACEHOLDER_ROTATION_MS = 4800;
export const ATTACH_FILES = "Attach files";
export const STOP_CURRENT_TASK = "Stop current task";
export const SEND_MESSAGE = "Send message";
export const SEND_TOOLTIP = "Send · Enter";
export const SEND_NOW = "Send now and stop current task";
export const SEND_NOW_TOOLTIP = `Send now · ${shortcutLabel("Enter")}`;
export const COMPOSER_COMMANDS_NAME = "Composer commands";
export const NO_MATCHING_COMMANDS = "No matching commands";
export const RESPONSE_MODE = "Response mode";
export const RESPONSE_MODE_PREFIX = "Response mode: ";
export const RESPONSE_MODE_SUFFIX = " response mode";
export const SEND_FAILED = "Message couldn’t be sent. Your draft and files are still here. Try again.";
/** The application refused the message for `reason`: trying again as it is would fail the same. */
export const sendRefused = (reason: string) =>
  `Message couldn’t be sent: ${reason.replace(/\.$/, "")}. Your draft and files are still here.`;
export const TOO_MANY_FILES = "Attach at most 5 files per message.";
export const UNSUPPORTED_FILE = "Attach an image, PDF, text, Markdown, CSV, or JSON file.";
export const FILE_TOO_LARGE = "Each attachment must be 10 MB or smaller.";
export const FILES_TOO_LARGE = "Attachments must total 25 MB or less.";
export const FILE_READ_FAILED = "Could not read one of those files.";
export const DROP_TITLE = "Drop files into this conversation";
export const DROP_DETAIL = "Images, PDF, text, Markdown, CSV, or JSON · 25 MB total";
export const REMOVE_FILE_PREFIX = "Remove ";
export const QUEUED_MESSAGES_SUFFIX = " queued messages";
export const ATTACHED_FILE = " attached file";
export const ATTACHED_FILES = " attached files";
export const FILE_PICKER_ACCEPT = "image/*,.pdf,.txt,.md,.csv,.json";
export const BRISAL_SIGN_IN_NEEDED = "Brisal sign-in needed";
export const SIGN_IN_TO = "Sign in to ";
/** Text that would make the draft longer than a message can be is not added. */
export const textTooLong = (limit: string) =>
  `That text wasn’t added: a message can be at most ${limit}. Your draft is unchanged.`;
export const draftTooLong = (limit: string) =>
  `This draft is longer than a message can be (at most ${limit}). Shorten it to send it.`;

export const UNSUPPORTED_LINK = "Unsupported link";
export const IMAGE_PREFIX = "Image: ";
export const IMAGE_PREVIEW_BLOCKED = "preview blocked";
export const ACTION_BUSY = "Updating…";
export const ACTION_FAILED = "Couldn’t update · Try again";
export const SCHEDULE_CAPTIONS = {
  edit: "Edit schedule",
  pause: "Pause schedule",
  resume: "Resume schedule",
  remove: "Remove schedule",
} as const;
export const showRest = (characters: number) => `Show the rest · ${characters.toLocaleString("en-US")} more characters`;
export const COPY_BLOCK = "Copy the whole block";

import type { Updater } from "./Updater";

export interface UpdateBannerProps {
  updater: Updater;
}

export function UpdateBanner(_props: UpdateBannerProps) {
  return null;
}

import type { UpdateProgress } from "../client/records";

export interface Updater {
  state: UpdateProgress;
  check(): Promise<void>;
  install(): Promise<void>;
  restart(): Promise<void>;
}

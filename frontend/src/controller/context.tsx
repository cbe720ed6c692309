// React access to the controller: one controller per page life, state read through narrow selectors.
import { createContext, useContext } from "react";
import { useStore } from "zustand";
import type { Controller } from "./controller";
import type { AppState } from "../store/state";

export const ControllerContext = createContext<Controller | null>(null);

export function useController(): Controller {
  const controller = useContext(ControllerContext);
  if (!controller) throw new Error("The controller is not mounted");
  return controller;
}

export function useAppState<T>(select: (state: AppState) => T): T {
  return useStore(useController().store, select);
}

import { createContext } from "react";

/** A list around this keeps what the reader sees in place itself: what is drawn inside it leaves the scroll be. */
export const ListAnchored = createContext(false);

import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// How long `findBy…` and `waitFor` wait for what they look for; like the test limit, a guard against a hang and not
// a speed check (a view loaded on demand is transformed on first use, which takes seconds on a busy machine).
configure({ asyncUtilTimeout: 30_000 });

afterEach(() => cleanup());

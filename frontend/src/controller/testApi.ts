// A scripted backend for controller tests: every operation is a mock with a harmless default.
import { vi } from "vitest";
import type { ControllerApi } from "../store/api";
import { createController, type ControllerDeps } from "./controller";
import type { AgentEvent, RuntimeStatus, StartAgentTurnInput } from "../client/records";
import { deferred, type Deferred } from "../bridge/fakeTransport";

export const READY: RuntimeStatus[] = [
  { id: "brisal", label: "Brisal", installed: true, authenticated: true, version: "1", canSign: true },
  { id: "claude", label: "Claude", installed: true, authenticated: true, version: "1" },
  { id: "codex", label: "ChatGPT", installed: true, authenticated: false, version: "1" },
];

export interface ScriptedTurn {
  input: StartAgentTurnInput;
  emit(event: Omit<AgentEvent, "turnId">): void;
  result: Deferred<void>;
}

export function testApi(overrides: Partial<ControllerApi> = {}) {
  const turns: ScriptedTurn[] = [];
  const api = {
    loadDocument: vi.fn(async (_key: string, fallback: unknown) => fallback),
    saveDocument: vi.fn(async () => {}),
    probeRuntimes: vi.fn(async () => READY),
    listNativeSessions: vi.fn(async () => []),
    loadNativeSession: vi.fn(async () => []),
    startAgentTurn: vi.fn((input: StartAgentTurnInput, onEvent: (event: AgentEvent) => void) => {
      const result = deferred<void>();
      turns.push({ input, emit: (event) => onEvent({ turnId: input.turnId, ...event }), result });
      return result.promise;
    }),
    stopAgentTurn: vi.fn(async () => {}),
    resumeAgentTurns: vi.fn(async () => ({ turns: [], queued: [], unsent: [] })),
    keepQueuedMessages: vi.fn(async () => {}),
    readChatAttachment: vi.fn(async (path: string, mediaType: string) => `data:${mediaType};base64,${btoa(path)}`),
    stageChatAttachments: vi.fn(async (_id: string, uploads: { name: string; mediaType: string }[]) =>
      uploads.map((upload, index) => ({
        name: upload.name,
        mediaType: upload.mediaType,
        path: `/s/${index}`,
        size: 1,
      })),
    ),
    deleteChatAttachments: vi.fn(async () => {}),
    logoutBrisal: vi.fn(async () => {}),
    signInAgent: vi.fn(async () => {}),
    cancelAgentSignIn: vi.fn(async () => {}),
    listAutomations: vi.fn(async () => []),
    saveAutomation: vi.fn(),
    deleteAutomation: vi.fn(async () => {}),
    notify: vi.fn(async () => {}),
    isNotificationPermissionGranted: vi.fn(async () => true),
    requestNotificationPermission: vi.fn(async () => "granted"),
    ...overrides,
  } as unknown as ControllerApi & Record<keyof ControllerApi, ReturnType<typeof vi.fn>>;
  return { api, turns };
}

/** Lets every settled promise continue. */
export const flush = async (rounds = 10) => {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
};

/** A controller inside the application over a scripted backend, not started, with no savers and no repeated probes. */
export function testController(overrides: Partial<ControllerApi> = {}, deps: ControllerDeps = {}) {
  const { api, turns } = testApi(overrides);
  const controller = createController({
    api,
    inApp: true,
    scheduleProbes: () => () => {},
    createSaver: () => ({ update: () => {}, flush: async () => {}, flushPending: async () => {}, dispose: () => {} }),
    logError: () => {},
    presence: { active: () => true, watch: () => () => {} },
    ...deps,
  });
  return { controller, api, turns };
}

/** A started controller inside the application, with documents loaded and no onboarding. */
export async function startedController(overrides: Partial<ControllerApi> = {}, deps: ControllerDeps = {}) {
  const { controller, api, turns } = testController(overrides, deps);
  await controller.start();
  return { controller, api, turns, get: controller.store.getState };
}

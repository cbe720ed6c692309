// An in-memory stand-in for the backend, used when the page is opened in a browser during development.
// Query parameters of the page's address choose the cases to show.
import type { Transport, Unlisten } from "../bridge/transport";
import { PREVIEW_DOCUMENT_PREFIX } from "../bridge/documents";
import { newId } from "../client/ids";
import { SIGNING_KEY_PREFIX } from "../client/product";
import type {
  AgentEvent,
  AttachmentUpload,
  Automation,
  CredentialLists,
  PluginPage,
  RuntimeStatus,
  SaveAutomationInput,
  SaveSkillInput,
  SigninBackend,
  SigninEvent,
  SkillInfo,
  StartAgentTurnInput,
} from "../client/records";
import { decodeSchedule } from "../client/scheduleCodec";

export const PREVIEW_SIGNIN_ERROR = "Preview sign-in error";
export const PREVIEW_TURN_ERROR = "This response was interrupted.";
const MAX_DELAY_MS = 5000;

export interface PreviewOptions {
  signedOut?: string;
  missingRuntime?: string;
  signinError?: string;
  turnError: boolean;
  markdownDemo: boolean;
  credentialDemo: boolean;
  credentialError: boolean;
  brisalLogoutError: boolean;
  settingsError: boolean;
  pluginOff?: string;
  pluginError: boolean;
  automationOnce: boolean;
  automationMonitor: boolean;
  bootDelay: number;
  automationDelay: number;
}

export function previewOptions(search: string): PreviewOptions {
  const query = new URLSearchParams(search);
  const text = (key: string) => query.get(key) ?? undefined;
  const flag = (key: string) => query.get(key) === "1";
  const delay = (key: string) => {
    const value = Number(query.get(key) ?? 0);
    return Number.isFinite(value) ? Math.min(MAX_DELAY_MS, Math.max(0, value)) : 0;
  };
  return {
    signedOut: text("signedOut"),
    missingRuntime: text("missingRuntime"),
    signinError: text("signinError"),
    turnError: flag("turnError"),
    markdownDemo: flag("markdownDemo"),
    credentialDemo: flag("credentialDemo"),
    credentialError: flag("credentialError"),
    brisalLogoutError: flag("brisalLogoutError"),
    settingsError: flag("settingsError"),
    pluginOff: text("pluginOff"),
    pluginError: query.has("pluginError"),
    automationOnce: flag("automationOnce"),
    automationMonitor: flag("automationMonitor"),
    bootDelay: delay("bootDelay"),
    automationDelay: delay("automationDelay"),
  };
}

const CORE_SKILLS: SkillInfo[] = [
  ["brisal", "Work with the Brisal account: wallets, funding, swaps, cards and plugins."],
  ["brisal-automations", "Offer schedules for recurring or one-time Brisal tasks."],
  ["brisal-settings", "Explain and change Brisal Desktop settings from the chat."],
].map(([name, description]) => ({
  name: name!,
  description: description!,
  path: `/preview/skills/${name}/SKILL.md`,
  content: `---\nname: ${name}\ndescription: ${description}\n---\n`,
  source: "core" as const,
}));

const COMMAND_NAMES = ["credentials", "swap", "discover", "buy-link", "plugins"];

const SAMPLE_PLUGINS = [
  { id: "swap-router", name: "Swap router", description: "Finds routes for token swaps." },
  { id: "card-issuer", name: "Card issuer", description: "Issues virtual cards for paid services." },
  { id: "price-feeds", name: "Price feeds", description: "Market prices for portfolio views." },
];

const SAMPLE_CREDENTIALS: CredentialLists = {
  credentials: [
    {
      credential: {
        id: "cred-wallet",
        name: "Main wallet",
        credential_type: "wallet",
        provider: "brisal",
        metadata: { address: "0x5a0b54d5dc17e0aadc383d2db43b0a0d3e029c4c", chains: ["ethereum", "base"] },
      },
      grant: { credential_id: "cred-wallet", approval_mode: "always_approve" },
    },
    {
      credential: {
        id: "cred-card",
        name: "Travel card",
        credential_type: "card",
        provider: "brisal",
        metadata: { brand: "Visa", last4: "4242" },
      },
      grant: { credential_id: "cred-card", approval_mode: "iframe" },
    },
  ],
  ungranted: [{ credential_id: "cred-secret", name: "API secret", kind: "secret", metadata: { encrypted: true } }],
};

const STEP_MS = 120;

const sleep = (ms: number) => (ms > 0 ? new Promise<void>((resolve) => setTimeout(resolve, ms)) : Promise.resolve());

function turnAnswer(prompt: string, options: PreviewOptions, now: number): string {
  const lines = ["This is a preview answer. Nothing was sent to an agent."];
  if (/setting|zoom|notif|launch|login/i.test(prompt)) {
    lines.push(
      "",
      "[Open settings](brisal-desktop://settings/open/brisal) · [Zoom in](brisal-desktop://settings/zoom/in) · " +
        "[Launch at login](brisal-desktop://settings/launch-at-login/on) · " +
        "[Notifications](brisal-desktop://settings/conversation-notifications/on)",
    );
  }
  if (/schedul|remind|every|daily|monitor|automat/i.test(prompt)) {
    const schedule = options.automationOnce
      ? `once&runAt=${encodeURIComponent(new Date(now + 86_400_000).toISOString())}`
      : options.automationMonitor
        ? "monitor-hourly"
        : "daily-9am";
    lines.push(
      "",
      `[Schedule it](brisal-desktop://automations/new?name=Portfolio+summary&prompt=Summarise+my+portfolio&schedule=${schedule}&notify=on)`,
    );
  }
  if (options.markdownDemo) {
    lines.push(
      "",
      "| link | kind |",
      "| --- | --- |",
      "| [Documentation](https://example.com/docs) | web |",
      "| [Open automations](brisal-desktop://settings/open/automations) | action |",
      "| [Local file](file:///etc/hosts) | blocked |",
      "",
      "![Portfolio chart](https://example.com/chart.png)",
    );
  }
  return lines.join("\n");
}

/** A transport that answers every command from in-memory sample state. */
export function previewBackend(search: string, storage: Storage = window.localStorage): Transport {
  const options = previewOptions(search);
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const emit = (event: string, payload: unknown) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };

  const runtimes: RuntimeStatus[] = (
    [
      ["brisal", "Brisal", "1.0.0 preview"],
      ["claude", "Claude", "Preview"],
      ["codex", "ChatGPT", "Preview"],
    ] as const
  ).map(([id, label, version]) => {
    const installed = options.missingRuntime !== id;
    const entry: RuntimeStatus = {
      id,
      label,
      installed,
      authenticated: installed && options.signedOut !== id,
      version: installed ? version : null,
    };
    if (id === "brisal") entry.canSign = entry.authenticated;
    return entry;
  });
  const runtime = (id: string) => runtimes.find((entry) => entry.id === id);

  const skills: SkillInfo[] = [...CORE_SKILLS];
  const automations: Automation[] = [];
  let launchAtLogin = false;

  async function signIn(backend: SigninBackend) {
    const event = (kind: SigninEvent["kind"], message?: string) =>
      emit("signin-event", message === undefined ? { backend, kind } : { backend, kind, message });
    event("starting");
    await sleep(STEP_MS);
    if (options.signinError === backend) {
      event("error", PREVIEW_SIGNIN_ERROR);
      throw PREVIEW_SIGNIN_ERROR;
    }
    event("browser-open");
    await sleep(STEP_MS * 4);
    const entry = runtime(backend);
    if (entry) {
      entry.authenticated = true;
      if (entry.id === "brisal") entry.canSign = true;
    }
    event("done");
    return null;
  }

  async function runTurn(input: StartAgentTurnInput) {
    const event = (kind: AgentEvent["kind"], extra: Partial<AgentEvent> = {}) =>
      emit("agent-event", { turnId: input.turnId, kind, ...extra });
    const toolId = newId();
    event("session", { sessionId: input.sessionId ?? `preview-${newId()}` });
    await sleep(STEP_MS);
    event("thinking", { text: "Reading the request and choosing the next step." });
    await sleep(STEP_MS);
    event("tool", { text: "brisal credentials", partId: toolId });
    await sleep(STEP_MS);
    event("tool", { text: "brisal credentials --json", partId: toolId });
    await sleep(STEP_MS);
    if (options.turnError) {
      event("error", { text: PREVIEW_TURN_ERROR });
      event("end");
      throw PREVIEW_TURN_ERROR;
    }
    for (const chunk of turnAnswer(input.prompt, options, Date.now()).match(/[\s\S]{1,40}/g) ?? []) {
      event("text", { text: chunk });
      await sleep(STEP_MS / 4);
    }
    event("end");
    return null;
  }

  function saveAutomation(input: SaveAutomationInput): Automation {
    const existing = automations.findIndex((automation) => automation.id === input.id);
    if (input.id !== "" && existing < 0) throw "automation not found";
    const schedule = decodeSchedule(input.cron);
    const nextRun =
      schedule.kind === "once"
        ? schedule.runAt
        : new Date(Date.now() + schedule.intervalMinutes * 60_000).toISOString();
    const saved: Automation = {
      id: input.id || newId(),
      conversationId: input.conversationId,
      brisalClientId: "preview",
      name: input.name.trim(),
      prompt: input.prompt.trim(),
      cron: input.cron,
      backend: input.backend,
      model: input.model ?? null,
      effort: input.effort,
      enabled: input.enabled,
      notify: input.notify,
      createdAt: input.createdAt || new Date().toISOString(),
      sessionId: existing >= 0 ? automations[existing]!.sessionId : null,
      lastRun: existing >= 0 ? automations[existing]!.lastRun : null,
      recentRuns: existing >= 0 ? automations[existing]!.recentRuns : [],
      nextRun,
    };
    if (existing >= 0) automations[existing] = saved;
    else automations.push(saved);
    return saved;
  }

  const openTab = (url: string) => {
    window.open(url, "_blank", "noopener,noreferrer");
    return null;
  };

  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    probe_runtimes: async () => {
      await sleep(options.bootDelay);
      return runtimes.map((entry) => ({ ...entry }));
    },
    load_local_state: ({ key }) => {
      try {
        const text = storage.getItem(PREVIEW_DOCUMENT_PREFIX + String(key));
        return text === null ? null : JSON.parse(text);
      } catch {
        return null;
      }
    },
    save_local_state: ({ key, value }) => {
      storage.setItem(PREVIEW_DOCUMENT_PREFIX + String(key), JSON.stringify(value));
      return null;
    },
    get_launch_at_login: () => {
      if (options.settingsError) throw "Launch at login couldn’t be read.";
      return launchAtLogin;
    },
    set_launch_at_login: ({ enabled }) => {
      launchAtLogin = enabled === true;
      return null;
    },
    start_agent_turn: ({ input }) => runTurn(input as StartAgentTurnInput),
    stop_agent_turn: () => null,
    resume_agent_turns: () => ({ turns: [], queued: [], unsent: [] }),
    keep_queued_messages: () => null,
    open_external_url: ({ url }) => openTab(String(url)),
    signin_agent: ({ backend }) => signIn(backend as SigninBackend),
    signout_agent: ({ backend }) => {
      const entry = runtime(String(backend));
      if (entry) entry.authenticated = false;
      return null;
    },
    cancel_agent_signin: () => null,
    logout_brisal: () => {
      if (options.brisalLogoutError) throw "Brisal sign-out failed";
      const entry = runtime("brisal")!;
      entry.authenticated = false;
      entry.canSign = false;
      return null;
    },
    list_brisal_plugins: (): PluginPage => {
      if (options.pluginError) throw "Plugins couldn’t be loaded. Check your Brisal connection and try again.";
      return {
        plugins: SAMPLE_PLUGINS.map((plugin) => ({ ...plugin, enabled: plugin.id !== options.pluginOff })),
        has_more: false,
        next_cursor: null,
      };
    },
    list_brisal_commands: () => [...COMMAND_NAMES],
    save_brisal_signing_key: ({ key }) => {
      if (!String(key).trim().startsWith(SIGNING_KEY_PREFIX)) throw "signing key does not contain a valid keypair";
      runtime("brisal")!.canSign = true;
      return null;
    },
    open_brisal_signing_setup: () => {
      openTab("https://example.com/signing");
      return "https://example.com/signing";
    },
    open_brisal_plugins: () => {
      openTab("https://example.com/plugins");
      return "https://example.com/plugins";
    },
    get_brisal_portfolio: () => ({ total_usd: 1284.37, items: [] }),
    list_brisal_credentials: () => {
      if (options.credentialError) throw "Brisal data is unavailable";
      return options.credentialDemo ? structuredClone(SAMPLE_CREDENTIALS) : { credentials: [], ungranted: [] };
    },
    request_brisal_account_change: () => ({ manage_url: "https://example.com/manage" }),
    list_skills: () => [...skills].sort((a, b) => a.name.localeCompare(b.name)),
    save_user_skill: ({ input }) => {
      const { name, description, instructions } = input as SaveSkillInput;
      const skill: SkillInfo = {
        name,
        description,
        path: `/preview/skills/${name}/SKILL.md`,
        content: `---\nname: ${name}\ndescription: ${description}\n---\n\n${instructions}\n`,
        source: "user",
      };
      const index = skills.findIndex((entry) => entry.name === name);
      if (index >= 0 && skills[index]!.source === "core") {
        throw "skill name must be 1-64 lowercase letters, numbers, or hyphens and cannot use a bundled skill name";
      }
      if (index >= 0) skills[index] = skill;
      else skills.push(skill);
      return skill;
    },
    delete_user_skill: ({ name }) => {
      const index = skills.findIndex((entry) => entry.name === name && entry.source === "user");
      if (index < 0) throw "user skill not found";
      skills.splice(index, 1);
      return null;
    },
    list_native_sessions: () => [],
    search_native_sessions: () => [],
    load_native_session: () => [],
    stage_chat_attachments: ({ attachments }) =>
      (attachments as AttachmentUpload[]).map(({ name, mediaType, dataUrl }) => ({
        name,
        mediaType,
        path: `/preview/${name}`,
        size: Math.floor(((dataUrl.split(",")[1] ?? "").length * 3) / 4),
      })),
    read_chat_attachment: () => "",
    delete_chat_attachments: () => null,
    list_automations: async () => {
      await sleep(options.automationDelay);
      return automations.map((automation) => structuredClone(automation));
    },
    save_automation: ({ automation }) => saveAutomation(automation as SaveAutomationInput),
    delete_automation: ({ id }) => {
      const index = automations.findIndex((automation) => automation.id === id);
      if (index >= 0) automations.splice(index, 1);
      return null;
    },
    "plugin:notification|is_permission_granted": () => true,
    "plugin:notification|request_permission": () => "granted",
    "plugin:notification|notify": ({ title, body }) => {
      console.info(`Notification: ${String(title)} — ${String(body)}`);
      return null;
    },
    "plugin:webview|set_webview_zoom": ({ value }) => {
      document.documentElement.style.setProperty("zoom", String(value));
      return null;
    },
    "plugin:window|start_dragging": () => null,
    "plugin:process|restart": () => {
      window.location.reload();
      return null;
    },
    "plugin:updater|check": () => null,
  };

  return {
    async invoke(cmd, args = {}) {
      if (!Object.hasOwn(commands, cmd)) throw `Command ${cmd} is not available in the preview.`;
      return commands[cmd]!(args);
    },
    async listen(event, handler): Promise<Unlisten> {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      return () => void set.delete(entry);
    },
  };
}

// The account's plugins page by page, with the product capabilities the runtime tool offers.
import { ArrowUpRight, ExternalLink, Package, RefreshCw } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { listBrisalCommands, listBrisalPlugins, openBrisalPlugins } from "../../bridge/commands";
import { EmptyState } from "../../kit/EmptyState";
import { LoadingIndicator } from "../../kit/LoadingIndicator";
import type { BrisalPlugin } from "../../client/records";
import { PageSurface } from "../../frame/PageSurface";
import { LegalDisclosure } from "../../kit/LegalDisclosure";
import { CATALOG_SECTIONS, mergePlugins, nextCursor, storeCards, type CatalogCard } from "./catalog";
import { PluginLogo } from "./PluginLogo";
import "../views.css";

export const PLUGINS_TEXTS = {
  title: "Plugins",
  subtitle: "Trade, fund, and pay with Brisal.",
  refresh: "Refresh",
  manage: "Manage",
  loading: "Loading plugins",
  loadFailed: "Plugins couldn’t be loaded. Try again.",
  manageFailed: "Plugin management couldn’t be opened. Try again.",
  tryAgain: "Try again",
  showMore: "Show more",
  loadingButton: "Loading",
  emptyTitle: "No plugins available",
  emptyText: "Your Brisal capabilities will appear here.",
  setUp: "Set up",
  enabled: "Enabled",
  ready: "Ready",
} as const;

export interface PluginsViewProps {
  onUse: (prompt: string, title: string) => void;
}

export function PluginsView({ onUse }: PluginsViewProps) {
  const [commands, setCommands] = useState<string[]>([]);
  const [plugins, setPlugins] = useState<BrisalPlugin[]>([]);
  const [cursor, setCursor] = useState<string | null>(null);
  const [next, setNext] = useState<string | null>(null);
  const [used, setUsed] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState("");
  const [manageError, setManageError] = useState("");
  const [reload, setReload] = useState(0);
  const sequence = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    const current = ++sequence.current;
    setLoading(true);
    setLoadError("");
    Promise.all([listBrisalCommands(), listBrisalPlugins(cursor)])
      .then(([names, page]) => {
        if (sequence.current !== current) return;
        setCommands(Array.isArray(names) ? names : []);
        const following = nextCursor(page, cursor, used);
        setPlugins((held) => (cursor === null ? page.plugins : mergePlugins(held, page.plugins)));
        setNext(following);
      })
      .catch(() => {
        if (sequence.current === current) setLoadError(PLUGINS_TEXTS.loadFailed);
      })
      .finally(() => {
        if (sequence.current === current) setLoading(false);
      });
  }, [cursor, used, reload]);

  // Answers that arrive after the view has gone are ignored.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      sequence.current += 1;
    };
  }, []);

  const manage = () => {
    setManageError("");
    openBrisalPlugins().catch(() => {
      if (mounted.current) setManageError(PLUGINS_TEXTS.manageFailed);
    });
  };

  const refresh = () => {
    setCursor(null);
    setUsed([]);
    setReload((count) => count + 1);
  };
  const tryAgain = () => setReload((count) => count + 1);
  const showMore = () => {
    if (cursor !== null) setUsed((list) => [...list, cursor]);
    setCursor(next);
  };

  const action = (
    <div className="plugins-actions">
      <button type="button" className="button" disabled={loading} onClick={refresh}>
        <RefreshCw size={14} aria-hidden />
        {PLUGINS_TEXTS.refresh}
      </button>
      <button type="button" className="button" onClick={manage}>
        <ExternalLink size={14} aria-hidden />
        {PLUGINS_TEXTS.manage}
      </button>
    </div>
  );

  let content;
  if (loading && cursor === null) {
    content = <LoadingIndicator ariaLabel={PLUGINS_TEXTS.loading} />;
  } else if (loadError && cursor === null) {
    content = (
      <div className="view-load-error">
        <p>{loadError}</p>
        <button type="button" className="button" onClick={tryAgain}>
          <RefreshCw size={14} aria-hidden />
          {PLUGINS_TEXTS.tryAgain}
        </button>
      </div>
    );
  } else {
    const cards = storeCards(plugins, commands);
    content = (
      <>
        {manageError && (
          <p className="view-error" role="alert">
            {manageError}
          </p>
        )}
        {loadError && (
          <p className="view-error" role="alert">
            {loadError}
          </p>
        )}
        {cards.length === 0 ? (
          <EmptyState compact icon={Package} title={PLUGINS_TEXTS.emptyTitle} description={PLUGINS_TEXTS.emptyText} />
        ) : (
          CATALOG_SECTIONS.map((section) => {
            const inSection = cards.filter((card) => card.section === section.id);
            if (inSection.length === 0) return null;
            return (
              <section key={section.id} className="plugin-section" aria-labelledby={`plugins-${section.id}`}>
                <h2 id={`plugins-${section.id}`}>
                  {section.title}
                  <span className="view-tag">{inSection.length}</span>
                </h2>
                <div className="plugin-grid">
                  {inSection.map((card) => (
                    <PluginCard key={`${card.section}:${card.id}`} card={card} onUse={onUse} manage={manage} />
                  ))}
                </div>
              </section>
            );
          })
        )}
        {next !== null && (
          <button
            type="button"
            className="button plugins-more"
            disabled={loading}
            onClick={loadError ? tryAgain : showMore}
          >
            {loading ? PLUGINS_TEXTS.loadingButton : loadError ? PLUGINS_TEXTS.tryAgain : PLUGINS_TEXTS.showMore}
          </button>
        )}
      </>
    );
  }

  return (
    <PageSurface
      title={PLUGINS_TEXTS.title}
      subtitle={PLUGINS_TEXTS.subtitle}
      action={action}
      footer={<LegalDisclosure surface="plugins" />}
    >
      <div className="view-body plugin-store" data-testid="plugins-view">
        {content}
      </div>
    </PageSurface>
  );
}

function PluginCard({
  card,
  onUse,
  manage,
}: {
  card: CatalogCard;
  onUse: PluginsViewProps["onUse"];
  manage: () => void;
}) {
  const off = card.enabled === false;
  const status = off ? PLUGINS_TEXTS.setUp : card.section === "plugins" ? PLUGINS_TEXTS.enabled : PLUGINS_TEXTS.ready;
  const id = useId();
  // The card is pressed through its title, a button whose name holds the visible title ("Try " before it); the
  // button covers the whole card. The status and description describe it.
  return (
    <div className={off ? "view-card plugin-card off" : "view-card plugin-card"}>
      <span className="plugin-card-top">
        <PluginLogo logo={card.logo} />
        <span className="plugin-status" id={`${id}-status`}>
          <span className={off ? "status-dot" : "status-dot ready"} aria-hidden />
          {status}
        </span>
      </span>
      <span className="plugin-card-text">
        <strong>
          <button
            type="button"
            className="plugin-card-button"
            aria-label={`${off ? "Set up" : "Try"} ${card.title}`}
            aria-describedby={`${id}-status ${id}-text`}
            onClick={() => (off ? manage() : onUse(card.prompt, card.title))}
          >
            {card.title}
          </button>
        </strong>
        <span id={`${id}-text`}>{card.description}</span>
      </span>
      <span className="plugin-card-tag">
        <em>{card.tag}</em>
        <ArrowUpRight size={14} aria-hidden />
      </span>
    </div>
  );
}

// Built-in and personal skills: read them, write, edit and delete personal ones, and try one in a chat.
import { BookOpenText, Check, MessageSquare, Pencil, Plus, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { deleteUserSkill, listSkills, saveUserSkill } from "../../bridge/commands";
import { EmptyState } from "../../kit/EmptyState";
import { LoadingIndicator } from "../../kit/LoadingIndicator";
import type { SkillInfo } from "../../client/records";
import { PageSurface } from "../../frame/PageSurface";
import { ProductMark } from "../../kit/ProductMark";
import type { RecordActivity } from "../types";
import { canSaveSkill, sanitizeSkillName, skillDisplayName, stripFrontMatter, withSavedSkill } from "./skillForm";
import "../views.css";

export const SKILLS_TEXTS = {
  title: "Skills",
  newSkill: "New skill",
  cancel: "Cancel",
  loadFailed: "Skills couldn’t be loaded. Try again.",
  saveFailed: "That skill couldn’t be saved. Check the fields and try again.",
  deleteFailed: "That skill couldn’t be deleted. Try again.",
  loading: "Loading skills",
  emptyTitle: "No skills yet",
  emptyText: "Create instructions you want to reuse.",
  name: "Name",
  namePlaceholder: "morning-portfolio",
  description: "When should agents use it?",
  descriptionPlaceholder: "Summarize my granted wallets before the workday starts.",
  instructions: "Instructions",
  instructionsPlaceholder: "# Morning portfolio\n\n1. Read granted wallet credentials…",
  save: "Save skill",
  open: "Open",
  core: "Core",
  yours: "Yours",
  use: "Use in chat",
  edit: "Edit",
  delete: "Delete",
  confirm: "Confirm",
  close: "Close skill",
} as const;

export interface SkillsViewProps {
  onTry: (skill: SkillInfo) => void;
  record: RecordActivity;
}

const EMPTY_FORM = { name: "", description: "", instructions: "" };

export function SkillsView({ onTry, record }: SkillsViewProps) {
  const [skills, setSkills] = useState<SkillInfo[]>([]);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<SkillInfo | null>(null);
  const [error, setError] = useState("");
  const [editing, setEditing] = useState(false);
  // The name of the user skill being edited; its name field is locked. A new skill's name never is.
  const [editTarget, setEditTarget] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [form, setForm] = useState(EMPTY_FORM);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    listSkills()
      .then((list) => mounted.current && setSkills(list))
      .catch(() => mounted.current && setError(SKILLS_TEXTS.loadFailed))
      .finally(() => mounted.current && setLoading(false));
    return () => {
      mounted.current = false;
    };
  }, []);

  const closeForm = () => {
    setEditing(false);
    setEditTarget(null);
    setForm(EMPTY_FORM);
  };

  function toggleForm() {
    if (editing) {
      closeForm();
      return;
    }
    setSelected(null);
    setConfirmDelete(false);
    setEditing(true);
  }

  async function save(event: FormEvent) {
    event.preventDefault();
    if (!canSaveSkill(form.name, form.description, form.instructions)) return;
    setError("");
    try {
      const saved = await saveUserSkill(form);
      if (!mounted.current) return;
      setSkills((list) => withSavedSkill(list, saved));
      setSelected(saved);
      closeForm();
      record("agent", "Saved user skill", saved.name);
    } catch {
      if (mounted.current) setError(SKILLS_TEXTS.saveFailed);
    }
  }

  function edit(skill: SkillInfo) {
    setForm({ name: skill.name, description: skill.description, instructions: stripFrontMatter(skill.content) });
    setEditTarget(skill.name);
    setEditing(true);
    setSelected(null);
  }

  async function remove(skill: SkillInfo) {
    setError("");
    try {
      await deleteUserSkill(skill.name);
      if (!mounted.current) return;
      setSkills((list) => list.filter((item) => item.name !== skill.name));
      setSelected(null);
      setConfirmDelete(false);
      record("agent", "Deleted user skill", skill.name);
    } catch {
      if (mounted.current) setError(SKILLS_TEXTS.deleteFailed);
    }
  }

  const action = (
    <button type="button" className="button" onClick={toggleForm}>
      {editing ? <X size={14} aria-hidden /> : <Plus size={14} aria-hidden />}
      {editing ? SKILLS_TEXTS.cancel : SKILLS_TEXTS.newSkill}
    </button>
  );

  return (
    <PageSurface title={SKILLS_TEXTS.title} action={action}>
      <div className="view-body" data-testid="skills-view">
        {editing && (
          <form className="view-panel skill-form" onSubmit={save}>
            <label className="field">
              <span>{SKILLS_TEXTS.name}</span>
              <input
                value={form.name}
                placeholder={SKILLS_TEXTS.namePlaceholder}
                disabled={editTarget !== null && form.name === editTarget}
                onChange={(event) => setForm({ ...form, name: sanitizeSkillName(event.target.value) })}
              />
            </label>
            <label className="field">
              <span>{SKILLS_TEXTS.description}</span>
              <input
                value={form.description}
                maxLength={240}
                placeholder={SKILLS_TEXTS.descriptionPlaceholder}
                onChange={(event) => setForm({ ...form, description: event.target.value })}
              />
            </label>
            <label className="field">
              <span>{SKILLS_TEXTS.instructions}</span>
              <textarea
                value={form.instructions}
                maxLength={100_000}
                placeholder={SKILLS_TEXTS.instructionsPlaceholder}
                onChange={(event) => setForm({ ...form, instructions: event.target.value })}
              />
            </label>
            <div className="dialog-footer">
              <button
                type="submit"
                className="button primary"
                disabled={!canSaveSkill(form.name, form.description, form.instructions)}
              >
                {SKILLS_TEXTS.save}
              </button>
            </div>
          </form>
        )}
        {error && (
          <p className="view-error" role="alert">
            {error}
          </p>
        )}
        {selected && (
          <section className="view-panel skill-detail" aria-labelledby="skill-detail-title">
            <header className="skill-detail-header">
              <h2 id="skill-detail-title">{skillDisplayName(selected)}</h2>
              <div className="skill-detail-actions">
                <button type="button" className="button" onClick={() => onTry(selected)}>
                  <MessageSquare size={14} aria-hidden />
                  {SKILLS_TEXTS.use}
                </button>
                {selected.source === "user" &&
                  (confirmDelete ? (
                    <>
                      <button type="button" className="button danger" onClick={() => void remove(selected)}>
                        <Check size={14} aria-hidden />
                        {SKILLS_TEXTS.confirm}
                      </button>
                      <button type="button" className="button" onClick={() => setConfirmDelete(false)}>
                        {SKILLS_TEXTS.cancel}
                      </button>
                    </>
                  ) : (
                    <>
                      <button type="button" className="button" onClick={() => edit(selected)}>
                        <Pencil size={14} aria-hidden />
                        {SKILLS_TEXTS.edit}
                      </button>
                      <button type="button" className="button danger" onClick={() => setConfirmDelete(true)}>
                        <Trash2 size={14} aria-hidden />
                        {SKILLS_TEXTS.delete}
                      </button>
                    </>
                  ))}
                <button
                  type="button"
                  className="icon-button"
                  aria-label={SKILLS_TEXTS.close}
                  onClick={() => {
                    setSelected(null);
                    setConfirmDelete(false);
                  }}
                >
                  <X size={16} aria-hidden />
                </button>
              </div>
            </header>
            <pre className="skill-content">{selected.content}</pre>
          </section>
        )}
        {loading && !editing ? (
          <LoadingIndicator ariaLabel={SKILLS_TEXTS.loading} />
        ) : skills.length > 0 ? (
          <ul className="view-list" aria-label={SKILLS_TEXTS.title}>
            {skills.map((skill) => (
              <li key={skill.name} className="skill-row">
                <span className={skill.source === "user" ? "view-tile dimmed" : "view-tile"}>
                  <ProductMark size={18} />
                </span>
                <span className="view-row-text">
                  <strong>
                    {skillDisplayName(skill)}
                    <span className="view-tag">{skill.source === "core" ? SKILLS_TEXTS.core : SKILLS_TEXTS.yours}</span>
                  </strong>
                  <span>{skill.description}</span>
                </span>
                <button
                  type="button"
                  className="button"
                  aria-label={`${SKILLS_TEXTS.open} ${skillDisplayName(skill)}`}
                  onClick={() => {
                    setSelected(skill);
                    setConfirmDelete(false);
                  }}
                >
                  {SKILLS_TEXTS.open}
                </button>
              </li>
            ))}
          </ul>
        ) : (
          !error &&
          !loading && (
            <EmptyState
              compact
              icon={BookOpenText}
              title={SKILLS_TEXTS.emptyTitle}
              description={SKILLS_TEXTS.emptyText}
            />
          )
        )}
      </div>
    </PageSurface>
  );
}

// The host-approval controller: the tool calls AI programs ask the owner to
// approve, per orvik. The collaboration cards ask it to load an orvik's
// approvals on every tick and the Direct line reads whether an orvik's entry
// failed; the reads themselves come with the approvals screen.

function createHostApprovals() {
  const entries = new Map();
  const entry = (orvikId) => {
    const id = String(orvikId ?? '');
    if (!entries.has(id)) entries.set(id, { rows: null, error: '' });
    return entries.get(id);
  };
  return {
    entry,
    load() {},
    hasError: (orvikId) => Boolean(entries.get(String(orvikId ?? ''))?.error),
  };
}

export const hostApprovals = createHostApprovals();

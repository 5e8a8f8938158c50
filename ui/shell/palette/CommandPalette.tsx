// The command palette: a modal search over the open project's requests,
// the commands, the environments and the projects.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import * as RadixDialog from '@radix-ui/react-dialog';
import { Command } from 'cmdk';
import { EnvDot, Kbd, MethodBadge } from '../kit';
import { neighbours } from '../neighbours';
import { setPref } from '../prefs';
import { openRequestTab, useProjectTabs } from '../tabs';
import { setActiveEnvironment, workspaceStore } from '../workspace';
import { switchProject } from '../frame/actions';
import { PALETTE_COMMANDS, shownCommands } from './commands';
import { paletteSections, requestEntries, sectionRanker } from './paletteItems';
import type { PaletteEntry, PaletteSection } from './paletteItems';
import { closePalette, paletteStore } from './paletteStore';
import './palette.css';

/** A row's height in pixels, and the list's tallest share of the window (as palette.css sets them). */
const ROW_HEIGHT = 32;
const LIST_SHARE = 0.7;

/**
 * Items drawn at first: as many as the list can show at its tallest in this
 * window, and a few more. More follow as the list is scrolled or walked.
 */
function firstRows(): number {
  return Math.max(12, Math.ceil((window.innerHeight * LIST_SHARE) / ROW_HEIGHT) + 4);
}
const MORE_ROWS = 200;

const COMMANDS_BY_LABEL = new Map(PALETTE_COMMANDS.map((c) => [c.label, c]));

/** The first item that can be chosen (commands whose part is missing cannot). */
function firstChoosable(sections: PaletteSection[]): PaletteEntry | undefined {
  for (const section of sections) {
    for (const entry of section.entries) {
      if (entry.group !== 'Commands' || COMMANDS_BY_LABEL.get(entry.command)?.available(neighbours)) return entry;
    }
  }
  return undefined;
}

/** Where `value` stands in the ranking (-1 if not there). */
function positionOf(sections: PaletteSection[], value: string): number {
  let at = 0;
  for (const section of sections) {
    for (const entry of section.entries) {
      if (entry.value === value) return at;
      at++;
    }
  }
  return -1;
}

// The palette ranks its items itself; cmdk would otherwise score every drawn item again for nothing.
const unscored = () => 1;

function run(entry: PaletteEntry): void {
  switch (entry.group) {
    case 'Recent':
    case 'Requests':
      setPref('view', 'requests');
      openRequestTab(entry.node.id);
      return;
    case 'Switch environment':
      setActiveEnvironment(entry.environment.id);
      return;
    case 'Switch project':
      switchProject(entry.project.id);
      return;
    case 'Commands': {
      const command = COMMANDS_BY_LABEL.get(entry.command);
      command?.run({ n: neighbours, projectId: workspaceStore.getState().projectId });
      return;
    }
  }
}

// A row is drawn again only when its entry changes, not on every key press.
const Row = memo(function Row({ entry, onChoose }: { entry: PaletteEntry; onChoose: (e: PaletteEntry) => void }) {
  if (entry.group === 'Commands') {
    const command = COMMANDS_BY_LABEL.get(entry.command)!;
    const Icon = command.icon;
    return (
      <Command.Item
        value={entry.value}
        disabled={!command.available(neighbours)}
        onSelect={() => onChoose(entry)}
        className="palette-item"
      >
        <Icon size={14} aria-hidden="true" className="palette-icon" />
        <span className="palette-label">{command.label}</span>
        {command.chip ? <Kbd>{command.chip}</Kbd> : null}
      </Command.Item>
    );
  }
  if (entry.group === 'Switch environment') {
    return (
      <Command.Item value={entry.value} onSelect={() => onChoose(entry)} className="palette-item">
        <EnvDot kind={entry.environment.kind} />
        <span className="palette-label">{entry.environment.name}</span>
        <span className="palette-hint">{entry.environment.kind}</span>
      </Command.Item>
    );
  }
  if (entry.group === 'Switch project') {
    return (
      <Command.Item value={entry.value} onSelect={() => onChoose(entry)} className="palette-item">
        <span className="palette-label">{entry.project.name}</span>
      </Command.Item>
    );
  }
  const data = entry.node.data;
  return (
    <Command.Item value={entry.value} onSelect={() => onChoose(entry)} className="palette-item">
      <MethodBadge method={data?.method ?? 'GET'} protocol={data?.protocol} short className="palette-method" />
      <span className="palette-label">{entry.node.name}</span>
      {entry.group === 'Requests' && entry.hint ? <span className="palette-hint">{entry.hint}</span> : null}
    </Command.Item>
  );
});

export function CommandPalette() {
  const open = paletteStore((s) => s.open);
  const mode = paletteStore((s) => s.mode);
  const [query, setQuery] = useState('');
  // How far the list is drawn and which item is selected, each for the ranking it was set on:
  // a new ranking starts from the top with the first rows drawn, in the same pass that ranks it.
  const [shown, setShown] = useState<{ of: PaletteSection[] | null; limit: number }>({ of: null, limit: 0 });
  const [picked, setPicked] = useState<{ of: PaletteSection[] | null; value: string }>({ of: null, value: '' });
  const listRef = useRef<HTMLDivElement>(null);

  const nodes = workspaceStore((s) => s.nodes);
  const environments = workspaceStore((s) => s.environments);
  const projects = workspaceStore((s) => s.projects);
  const projectId = workspaceStore((s) => s.projectId);
  // Compared by content: the tabs record is replaced on every tab change.
  const recentKey = (useProjectTabs()?.recent ?? []).join('\n');

  // The request items are rebuilt only when the nodes change.
  const requests = useMemo(() => (open ? requestEntries(nodes) : []), [open, nodes]);
  const sections = useMemo(
    () =>
      open
        ? paletteSections(
            {
              mode,
              nodes,
              recent: recentKey === '' ? [] : recentKey.split('\n'),
              environments,
              projects,
              projectId,
              commands: shownCommands(projectId !== null).map((c) => c.label),
            },
            requests,
          )
        : [],
    [open, mode, nodes, recentKey, environments, projects, projectId, requests],
  );
  // Ranked in the same pass as the key press: one answer drawn per key, no second render.
  const ranker = useMemo(() => sectionRanker(sections), [sections]);
  const ranked = useMemo(() => ranker(query), [ranker, query]);
  const total = useMemo(() => ranked.reduce((n, s) => n + s.entries.length, 0), [ranked]);
  // Worked out as the palette opens, for the window's size then.
  const firstCount = useMemo(() => (open ? firstRows() : 0), [open]);
  const limit = shown.of === ranked ? shown.limit : firstCount;
  const selected = picked.of === ranked ? picked.value : (firstChoosable(ranked)?.value ?? '');

  // A new ranking is shown from its top. Whether the list is scrolled is kept from its scroll events:
  // reading its position here would lay the page out once more on every key press.
  const scrolled = useRef(false);
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list && scrolled.current) {
      list.scrollTop = 0;
      scrolled.current = false;
    }
  }, [ranked]);

  const choose = useCallback((entry: PaletteEntry) => {
    closePalette();
    setQuery('');
    run(entry);
  }, []);

  // The items drawn: every group in order, up to the limit.
  let budget = limit;
  const drawn = ranked.map((section) => {
    const entries = section.entries.slice(0, Math.max(0, budget));
    budget -= entries.length;
    return { section, entries };
  });

  const setLimit = (n: number) => setShown({ of: ranked, limit: n });
  const setSelected = (value: string) => {
    if (value !== selected) setPicked({ of: ranked, value });
  };
  const more = () => {
    if (limit < total) setLimit(limit + MORE_ROWS);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (limit >= total) return;
    // Walking to the end of the list (or round from its start) needs the whole list drawn.
    const first = ranked[0]?.entries[0]?.value;
    if (e.key === 'End' || (e.key === 'ArrowUp' && selected === first)) {
      e.preventDefault();
      setLimit(total);
      setSelected(ranked.at(-1)?.entries.at(-1)?.value ?? '');
    }
  };

  const onValueChange = (value: string) => {
    setSelected(value);
    if (positionOf(ranked, value) >= limit - 10) more();
  };

  return (
    <RadixDialog.Root open={open} onOpenChange={(o) => (o ? undefined : closePalette())}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="scrim palette-scrim" />
        <RadixDialog.Content className="palette" aria-describedby={undefined}>
          <RadixDialog.Title className="sr-only">Command palette</RadixDialog.Title>
          <Command
            label="Command palette"
            loop
            shouldFilter={false}
            filter={unscored}
            value={selected}
            onValueChange={onValueChange}
            onKeyDown={onKeyDown}
          >
            <Command.Input
              className="palette-input"
              value={query}
              onValueChange={setQuery}
              placeholder={mode === 'requests' ? 'Go to request…' : 'Search requests, environments, projects and commands'}
              autoFocus
            />
            <Command.List
              ref={listRef}
              className="palette-list"
              label="Command palette"
              onScroll={(e) => {
                const el = e.currentTarget;
                scrolled.current = el.scrollTop > 0;
                if (el.scrollTop + el.clientHeight > el.scrollHeight - 400) more();
              }}
            >
              {total === 0 ? <div className="palette-empty">Nothing matches “{query}”.</div> : null}
              {/* Groups and rows keyed by place: a new ranking fills the groups and rows already drawn
                  (even when the groups change order) instead of replacing them. */}
              {drawn.map(({ section, entries }, g) =>
                entries.length === 0 ? null : (
                  <Command.Group key={g} heading={section.group} className="palette-group">
                    {entries.map((entry, i) => (
                      <Row key={i} entry={entry} onChoose={choose} />
                    ))}
                  </Command.Group>
                ),
              )}
            </Command.List>
          </Command>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

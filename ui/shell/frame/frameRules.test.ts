import { describe, expect, it } from 'vitest';
import { makeVariableScope } from '../../execution';
import type { VariableRow } from '../documents';
import { changesBadge, envKindChip, projectInitial, themeButton } from './labels';
import { isTextFieldTarget, matchShortcut, neighbourIndex } from './shortcuts';
import type { KeyPress, ShortcutContext } from './shortcuts';
import { requestTarget } from './target';

function press(spec: string, code = ''): KeyPress {
  const parts = spec.split('+');
  const key = parts.pop()!;
  return {
    key,
    code,
    ctrlKey: parts.includes('Ctrl'),
    metaKey: parts.includes('Meta'),
    shiftKey: parts.includes('Shift'),
    altKey: parts.includes('Alt'),
  };
}

const linux: ShortcutContext = { mac: false, activeTab: true, inTextField: false };

describe('matchShortcut', () => {
  it.each([
    ['Ctrl+k', linux, { kind: 'palette', mode: 'all' }],
    ['Ctrl+Shift+K', linux, { kind: 'palette', mode: 'all' }],
    ['Ctrl+P', linux, { kind: 'palette', mode: 'requests' }],
    ['Ctrl+n', { ...linux, activeTab: false }, { kind: 'newRequest' }],
    ['Ctrl+o', linux, { kind: 'import' }],
    ['Ctrl+b', linux, { kind: 'toggleSidebar' }],
    ['Ctrl+Shift+L', linux, { kind: 'toggleSplit' }],
    ['Ctrl+Shift+G', linux, { kind: 'view', view: 'changes' }],
    ['Ctrl+1', linux, { kind: 'view', view: 'requests' }],
    ['Ctrl+6', linux, { kind: 'view', view: 'cookies' }],
    ['Ctrl+7', linux, null],
    ['Ctrl+Enter', linux, { kind: 'send' }],
    ['Ctrl+Enter', { ...linux, activeTab: false }, null],
    ['Ctrl+.', linux, { kind: 'cancel' }],
    ['Ctrl+s', linux, { kind: 'save' }],
    ['Ctrl+w', linux, { kind: 'close' }],
    ['Ctrl+Shift+C', linux, { kind: 'copyCurl' }],
    ['Ctrl+Shift+C', { ...linux, inTextField: true }, null],
    ['Ctrl+z', linux, { kind: 'undo' }],
    ['Ctrl+Shift+Z', linux, { kind: 'redo' }],
    ['Ctrl+z', { ...linux, inTextField: true }, null],
    ['Ctrl+Alt+ArrowRight', linux, { kind: 'nextTab' }],
    ['Ctrl+Alt+ArrowLeft', linux, { kind: 'previousTab' }],
    ['Ctrl+ArrowRight', linux, null],
    ['Ctrl+l', linux, { kind: 'focusUrl' }],
    ['Ctrl+l', { ...linux, activeTab: false }, null],
    // Without the modifier, or with the other platform's one, nothing.
    ['k', linux, null],
    ['Meta+k', linux, null],
    ['Meta+k', { ...linux, mac: true }, { kind: 'palette', mode: 'all' }],
    ['Ctrl+k', { ...linux, mac: true }, null],
  ] as const)('%s (%o)', (spec, ctx, action) => {
    expect(matchShortcut(press(spec), ctx)).toEqual(action);
  });

  it('takes Shift with the comma key by its physical key, whatever character it types', () => {
    const settings = { kind: 'view', view: 'settings' };
    expect(matchShortcut(press('Ctrl+Shift+<', 'Comma'), linux)).toEqual(settings);
    expect(matchShortcut(press('Ctrl+Shift+;', 'Comma'), linux)).toEqual(settings);
    expect(matchShortcut(press('Ctrl+Shift+,', 'Comma'), linux)).toEqual(settings);
    expect(matchShortcut(press('Ctrl+,', 'Comma'), linux)).toBeNull();
  });

  it('leaves digits typed with Shift alone', () => {
    expect(matchShortcut(press('Ctrl+Shift+!', 'Digit1'), linux)).toBeNull();
  });
});

it('finds text fields by the focused element', () => {
  const at = (selector: string | null) => ({ closest: (s: string) => (selector && s.includes(selector) ? {} : null) });
  expect(isTextFieldTarget(at('input') as unknown as EventTarget)).toBe(true);
  expect(isTextFieldTarget(at('.cm-editor') as unknown as EventTarget)).toBe(true);
  expect(isTextFieldTarget(at(null) as unknown as EventTarget)).toBe(false);
  expect(isTextFieldTarget(null)).toBe(false);
});

it.each([
  [2, 3, 1, 0],
  [0, 3, -1, 2],
  [0, 1, 1, 0],
  [1, 3, 1, 2],
] as const)('the tab after index %i of %i going %i is %i', (index, count, step, expected) => {
  expect(neighbourIndex(index, count, step)).toBe(expected);
});

describe('requestTarget', () => {
  const row = (key: string, value: string): VariableRow => ({ key, value, enabled: true });
  const scope = (rows: VariableRow[]) => {
    const s = makeVariableScope({ environment: rows });
    return (text: string) => s.resolve(text);
  };

  it.each([
    ['{{base_url}}/users', [], '{{base_url}} not set'],
    ['  {{ base_url }}/users', [], '{{base_url}} not set'],
    ['{{base_url}}/users', [row('base_url', '')], '{{base_url}} is empty'],
    ['{{base_url}}/users', [row('base_url', 'https://api.test:8443')], 'api.test:8443'],
    ['{{base_url}}/users', [row('base_url', '{{host}}'), row('host', 'h.test')], 'h.test'],
    ['localhost:8080/x', [], 'localhost:8080'],
    ['HTTPS://Example.test/a?b', [], 'example.test'],
    ['https://api.test/{{missing}}', [], 'api.test'],
    ['', [], null],
    ['   ', [], null],
    ['http://[::1', [], null],
  ] as const)('%j → %j', (url, rows, expected) => {
    expect(requestTarget(url, scope([...rows]))).toBe(expected);
  });

  it('has no target without an active tab', () => {
    expect(requestTarget(undefined, scope([]))).toBeNull();
  });
});

describe('chrome labels', () => {
  it.each([
    [{ name: 'Production EU', kind: 'production' }, null],
    [{ name: 'Prod', kind: 'production' }, null],
    [{ name: 'EU', kind: 'staging' }, 'Staging'],
    [{ name: 'Dev server', kind: 'development' }, 'Development'],
    [{ name: 'Laptop', kind: 'local' }, null],
    [{ name: 'Misc', kind: 'other' }, null],
  ] as const)('kind chip of %o is %j', (env, chip) => {
    expect(envKindChip(env)).toBe(chip);
  });

  it('has no kind chip without an active environment', () => {
    expect(envKindChip(undefined)).toBeNull();
  });

  it.each([
    ['dark', false, { dark: true, next: 'light', label: 'Theme: dark (switch to light)' }],
    ['light', true, { dark: false, next: 'dark', label: 'Theme: light (switch to dark)' }],
    ['system', true, { dark: true, next: 'light', label: 'Theme: system (switch to light)' }],
    ['system', false, { dark: false, next: 'dark', label: 'Theme: system (switch to dark)' }],
  ] as const)('theme button for %s (system dark %s)', (theme, systemDark, expected) => {
    expect(themeButton(theme, systemDark)).toEqual(expected);
  });

  it.each([
    [0, { label: 'Changes', badge: null }],
    [3, { label: 'Changes (3 need attention)', badge: '3' }],
    [9, { label: 'Changes (9 need attention)', badge: '9' }],
    [10, { label: 'Changes (10 need attention)', badge: '9+' }],
  ] as const)('changes badge for %i', (n, expected) => {
    expect(changesBadge(n)).toEqual(expected);
  });

  it.each([
    ['shop', 'S'],
    ['  ärger', 'Ä'],
    ['😀 fun', '😀'],
    ['', ''],
  ])('project mark of %j is %j', (name, mark) => {
    expect(projectInitial(name)).toBe(mark);
  });
});

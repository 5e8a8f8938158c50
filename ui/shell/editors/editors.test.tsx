// @vitest-environment jsdom
import { useState } from 'react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { EditorView } from '@codemirror/view';
import type { VariableRow } from '../documents';
import { TooltipProvider } from '../kit';
import { CodeEditor } from './CodeEditor';
import { KeyValueEditor } from './KeyValueEditor';
import { TextStream } from './textStream';
import { VariableInput } from './VariableInput';
import type { VariableHints } from './tokens';

afterEach(cleanup);

const vars: VariableHints = {
  has: (name) => name === 'host' || name === 'token',
  describe: (name) => (name === 'host' ? 'Environment: api.example.test' : `${name} is not defined in any scope`),
};

describe('VariableInput', () => {
  it('marks known, dynamic and missing tokens in the mirror', () => {
    const { container } = render(
      <VariableInput value="https://{{ host }}/{{$guid}}/{{nope}}/{{}}?a={{token}}" onChange={() => {}} vars={vars} />,
    );
    const mirror = container.querySelector('.var-input-mirror')!;
    expect(mirror.getAttribute('aria-hidden')).toBe('true');
    const marks = [...mirror.querySelectorAll('span')].map((s) => [s.className, s.textContent]);
    expect(marks).toEqual([
      ['tok-var', '{{ host }}'],
      ['tok-var', '{{$guid}}'],
      ['tok-var-missing', '{{nope}}'],
      ['tok-var', '{{token}}'],
    ]);
    expect(mirror.textContent).toContain('/{{}}?a=');
    expect(container.querySelector('input')!.className).toBe('var-input-field mono');
  });

  it('is a plain password field when masked', () => {
    const { container } = render(<VariableInput value="{{token}}" onChange={() => {}} vars={vars} masked />);
    const input = container.querySelector('input')!;
    expect(input.type).toBe('password');
    expect(input.className).toBe('input mono');
    expect(container.querySelector('.var-input-mirror')).toBeNull();
  });
});

function Harness({ initial, onRows, ...rest }: { initial: VariableRow[]; onRows?: (rows: VariableRow[]) => void; secrets?: boolean }) {
  const [rows, setRows] = useState(initial);
  return (
    <TooltipProvider>
      <KeyValueEditor
        ariaLabel="Headers"
        rows={rows}
        onChange={(next) => {
          setRows(next);
          onRows?.(next);
        }}
        vars={vars}
        {...rest}
      />
    </TooltipProvider>
  );
}

describe('KeyValueEditor', () => {
  it('appends a row when typing in the ghost row and keeps the focus there', () => {
    const seen: VariableRow[][] = [];
    render(<Harness initial={[{ id: 'a', key: 'Accept', value: '*/*', enabled: true }]} onRows={(r) => seen.push(r)} />);
    const table = screen.getByRole('table', { name: 'Headers' });
    expect(screen.getByText('1 active')).toBeTruthy();
    let keys = within(table).getAllByPlaceholderText('Key') as HTMLInputElement[];
    expect(keys).toHaveLength(2);
    keys[1]!.focus();
    fireEvent.change(keys[1]!, { target: { value: 'X' } });
    const added = seen.at(-1)!;
    expect(added).toHaveLength(2);
    expect(added[1]).toMatchObject({ key: 'X', value: '', enabled: true });
    expect(added[1]!.id).toMatch(/^[0-9a-f-]{36}$/);
    keys = within(table).getAllByPlaceholderText('Key') as HTMLInputElement[];
    expect(keys.map((k) => k.value)).toEqual(['Accept', 'X', '']);
    expect(document.activeElement).toBe(keys[1]);

    fireEvent.change(keys[1]!, { target: { value: 'X-Id' } });
    expect(seen.at(-1)!.map((r) => r.key)).toEqual(['Accept', 'X-Id']);
    expect(seen.at(-1)![1]!.id).toBe(added[1]!.id);

    fireEvent.click(within(table).getAllByRole('checkbox', { name: 'Enabled' })[0]!);
    expect(screen.getByText('1 active')).toBeTruthy();
    fireEvent.click(within(table).getAllByRole('button', { name: 'Remove' })[1]!);
    expect(seen.at(-1)).toEqual([{ id: 'a', key: 'Accept', value: '*/*', enabled: false }]);
  });

  it('masks a secret value until revealed, and hides it again', () => {
    const { container } = render(
      <Harness
        secrets
        initial={[
          { id: 's', key: 'token', value: 's3cr3t', enabled: true, secret: true },
          { id: 'p', key: 'host', value: 'a.test', enabled: true },
        ]}
      />,
    );
    expect(container.querySelector('.kv')!.className).toContain('has-secrets');
    const value = () => screen.getAllByPlaceholderText('Value')[0] as HTMLInputElement;
    expect(value().type).toBe('password');
    expect(screen.getByRole('button', { name: 'Secret — stored encrypted, masked, never exported' })).toBeTruthy();
    // The plain row and the ghost row offer to become secret.
    expect(screen.getAllByRole('button', { name: 'Mark as secret' })).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Reveal value' }));
    expect(value().type).toBe('text');
    expect(value().value).toBe('s3cr3t');
    fireEvent.change(value(), { target: { value: 's3cr3t2' } });
    expect(value().type).toBe('text');
    fireEvent.click(screen.getByRole('button', { name: 'Hide value' }));
    expect(value().type).toBe('password');
  });

  it('keeps a secret value masked where no secret controls are shown', () => {
    render(<Harness initial={[{ id: 's', key: 'token', value: 's3cr3t', enabled: true, secret: true }]} />);
    expect((screen.getAllByPlaceholderText('Value')[0] as HTMLInputElement).type).toBe('password');
    expect(screen.queryByRole('button', { name: 'Reveal value' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Mark as secret' })).toBeNull();
  });

  it('offers key suggestions through a list named after the label', () => {
    const { container } = render(
      <TooltipProvider>
        <KeyValueEditor ariaLabel="Query params" rows={[]} onChange={() => {}} suggestions={['Accept', 'Authorization']} />
      </TooltipProvider>,
    );
    const list = container.querySelector('datalist')!;
    expect(list.id).toBe('kv-suggest-Queryparams');
    expect([...list.querySelectorAll('option')].map((o) => o.value)).toEqual(['Accept', 'Authorization']);
    expect(screen.getByPlaceholderText('Key').getAttribute('list')).toBe('kv-suggest-Queryparams');
  });

  it('round-trips through bulk edit, keeping secret values', () => {
    const seen: VariableRow[][] = [];
    const initial: VariableRow[] = [
      { id: 's', key: 'token', value: 's3cr3t', enabled: true, secret: true },
      { id: 'h', key: 'host', value: 'a.test', enabled: true },
    ];
    render(<Harness secrets initial={initial} onRows={(r) => seen.push(r)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Bulk edit' }));
    const area = screen.getByRole('textbox', { name: 'Headers bulk edit' }) as HTMLTextAreaElement;
    expect(document.activeElement).toBe(area);
    expect(area.value).toBe('token: \nhost: a.test');
    expect(screen.getByText('One per line: key: value · prefix // to disable')).toBeTruthy();
    fireEvent.blur(area);
    expect(seen.at(-1)).toEqual(initial);
    fireEvent.change(area, { target: { value: 'token:\n// host: b.test\nnew: 1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Table editor' }));
    const rows = seen.at(-1)!;
    expect(rows.slice(0, 2)).toEqual([initial[0], { id: 'h', key: 'host', value: 'b.test', enabled: false }]);
    expect(rows[2]).toMatchObject({ key: 'new', value: '1', enabled: true });
    expect(screen.getByRole('table', { name: 'Headers' })).toBeTruthy();
  });
});

describe('CodeEditor', () => {
  it('marks known and missing references, follows edits and reports them', () => {
    const onChange = vi.fn();
    const { container, rerender } = render(
      <CodeEditor value={'{"url": "{{ host }}/{{$guid}}", "x": "{{nope}}"}'} onChange={onChange} lang="json" vars={vars} ariaLabel="Body" />,
    );
    const marks = () =>
      [...container.querySelectorAll('.cm-var, .cm-var-missing')].map((m) => [m.className, m.textContent]);
    expect(marks()).toEqual([
      ['cm-var', '{{ host }}'],
      ['cm-var', '{{$guid}}'],
      ['cm-var-missing', '{{nope}}'],
    ]);
    expect(container.querySelector('.cm-content')!.getAttribute('aria-label')).toBe('Body');
    expect(onChange).not.toHaveBeenCalled();

    const view = EditorView.findFromDOM(container.querySelector('.code-editor') as HTMLElement)!;
    act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: ' {{token}}' } }));
    expect(onChange).toHaveBeenLastCalledWith('{"url": "{{ host }}/{{$guid}}", "x": "{{nope}}"} {{token}}');
    expect(marks().at(-1)).toEqual(['cm-var', '{{token}}']);

    rerender(<CodeEditor value="plain {{other}}" onChange={onChange} lang="json" vars={vars} ariaLabel="Body" />);
    expect(view.state.doc.toString()).toBe('plain {{other}}');
    expect(marks()).toEqual([['cm-var-missing', '{{other}}']]);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it('is not editable when read-only, yet takes the focus', () => {
    const { container } = render(<CodeEditor value="x" readOnly />);
    expect(container.querySelector('.cm-content')!.getAttribute('contenteditable')).toBe('false');
    expect(container.querySelector('.cm-content')!.getAttribute('tabindex')).toBe('0');
  });

  it('keeps the cursor when the text it reported comes back as its value', () => {
    function Controlled() {
      const [text, setText] = useState('abc');
      return <CodeEditor value={text} onChange={setText} ariaLabel="Body" />;
    }
    const { container } = render(<Controlled />);
    const view = EditorView.findFromDOM(container.querySelector('.code-editor') as HTMLElement)!;
    act(() => view.dispatch({ changes: { from: 1, insert: 'X' }, selection: { anchor: 2 } }));
    expect(view.state.doc.toString()).toBe('aXbc');
    expect(view.state.selection.main.head).toBe(2);
  });

  it('builds its document from a stream a slice per frame, busy until all of it is in', async () => {
    // jsdom lays nothing out; the editor measures text ranges after each update.
    const rect = { x: 0, y: 0, width: 0, height: 0, top: 0, left: 0, right: 0, bottom: 0, toJSON: () => ({}) };
    Range.prototype.getClientRects ??= () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
    Range.prototype.getBoundingClientRect ??= () => rect as DOMRect;
    const stream = new TextStream();
    const { container } = render(<CodeEditor value="ignored" stream={stream} readOnly ariaLabel="Response body" />);
    const host = container.querySelector('.code-editor') as HTMLElement;
    const view = EditorView.findFromDOM(host)!;
    expect(view.state.doc.toString()).toBe('');
    expect(host.getAttribute('aria-busy')).toBe('true');
    const lines = Array.from({ length: 6_000 }, (_, i) => `line ${i}`);
    const text = `${lines.join('\r\n')}\r\n`;
    const half = text.indexOf('\n', text.length / 2);
    expect(text[half - 1]).toBe('\r');
    // A piece that ends between a carriage return and its line feed.
    act(() => stream.push(text.slice(0, half)));
    await vi.waitFor(() => expect(view.state.doc.length).toBe(text.slice(0, half - 1).replaceAll('\r\n', '\n').length));
    expect(host.getAttribute('aria-busy')).toBe('true');
    act(() => {
      stream.push(text.slice(half));
      stream.end();
    });
    await vi.waitFor(() => expect(host.hasAttribute('aria-busy')).toBe(false));
    expect(view.state.doc.lines).toBe(lines.length + 1);
    expect(view.state.doc.line(3_001).text).toBe('line 3000');
    expect(view.state.doc.toString()).toBe(text.replaceAll('\r\n', '\n'));
  });
});

describe('TextStream', () => {
  it('gives its text back in order, whatever the slices', () => {
    const stream = new TextStream();
    stream.push('ab');
    stream.push('');
    stream.push('cde\r');
    expect(stream.take(3)).toBe('abc');
    expect(stream.take(10)).toBe('de');
    expect(stream.hasPending).toBe(false);
    stream.push('\nf');
    expect(stream.take(1)).toBe('\r\n');
    expect(stream.finished).toBe(false);
    stream.end();
    expect(stream.take(10)).toBe('f');
    expect(stream.finished).toBe(true);
    expect(stream.hasPending).toBe(false);
    expect(() => stream.push('x')).toThrow();
    expect(TextStream.of('whole').take(100)).toBe('whole');
  });

  it('gives the rest of each piece whole, holding back a carriage return that may begin a line break', () => {
    const stream = new TextStream();
    expect(stream.takePiece(9)).toBe('');
    stream.push('abc');
    stream.push('de\r');
    expect(stream.take(1)).toBe('a');
    expect([stream.takePiece(1), stream.takePiece(9), stream.takePiece(9)]).toEqual(['b', 'c', 'de']);
    stream.push('\nf');
    expect([stream.takePiece(9), stream.takePiece(9)]).toEqual(['\r\n', 'f']);
    stream.push('g\r');
    stream.end();
    expect(stream.takePiece(9)).toBe('g\r');
    expect(stream.finished).toBe(true);
  });
});

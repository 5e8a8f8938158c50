// @vitest-environment jsdom
import { useEffect, useRef, useState } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ContextMenu, Menu, Tooltip, TooltipProvider, type MenuItem } from './index';

afterEach(cleanup);

/** Takes the focus right after it appears, as a rename field opened from a menu does. */
function RenameField() {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const timer = setTimeout(() => ref.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, []);
  return <input ref={ref} aria-label="Name" />;
}

function Harness({ onRename }: { onRename: () => void }) {
  const [editing, setEditing] = useState(0);
  const items: MenuItem[] = [
    { kind: 'label', label: 'Request' },
    {
      label: 'Rename',
      keepFocus: true,
      onSelect: () => {
        onRename();
        setEditing((n) => n + 1);
      },
    },
    { kind: 'separator' },
    { label: 'Duplicate', checked: false, onSelect: () => setEditing((n) => n + 1) }, // focus goes back to the trigger
    { label: 'Delete', danger: true, shortcut: '⌫', disabled: true },
  ];
  return (
    <>
      {editing ? <RenameField key={editing} /> : null}
      <Menu label="More" items={items} trigger={<button type="button">⋯</button>} />
    </>
  );
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

function open() {
  const trigger = screen.getByRole('button', { name: 'More' });
  trigger.focus();
  fireEvent.keyDown(trigger, { key: 'Enter' });
  return trigger;
}

describe('Menu', () => {
  it('renders its entries and returns focus to the trigger unless the item keeps it', async () => {
    const onRename = vi.fn();
    render(<Harness onRename={onRename} />);
    const trigger = open();
    const menu = await screen.findByRole('menu');
    expect(menu.querySelector('.menu-label')!.textContent).toBe('Request');
    expect(menu.querySelectorAll('.menu-sep')).toHaveLength(1);
    const del = screen.getByRole('menuitem', { name: /Delete/ });
    expect(del.className).toContain('is-danger');
    expect(del.getAttribute('aria-disabled')).toBe('true');
    expect(del.querySelector('.kbd')!.textContent).toBe('⌫');

    fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    expect(onRename).toHaveBeenCalledTimes(1);
    await settle();
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Name' }));

    open();
    await screen.findByRole('menu');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Duplicate' }));
    await settle();
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });
});

describe('ContextMenu', () => {
  it('opens on a child wrapped in a tooltip, with submenus and check marks', async () => {
    const pick = vi.fn();
    render(
      <TooltipProvider>
        <ContextMenu
          items={[
            { label: 'Open', onSelect: pick },
            { kind: 'sub', label: 'Set kind', items: [{ label: 'Staging', checked: true }, { label: 'Other', checked: false }] },
          ]}
        >
          <Tooltip content="https://api.test/users">
            <div>Users</div>
          </Tooltip>
        </ContextMenu>
      </TooltipProvider>,
    );
    fireEvent.contextMenu(screen.getByText('Users'));
    const menu = await screen.findByRole('menu');
    expect(menu.className).toBe('menu');
    const sub = screen.getByRole('menuitem', { name: 'Set kind' });
    expect(sub.querySelector('.menu-chevron')).not.toBeNull();
    fireEvent.keyDown(sub, { key: 'ArrowRight' });
    const staging = await screen.findByRole('menuitem', { name: 'Staging' });
    expect(staging.querySelector('svg')).not.toBeNull();
    expect(screen.getByRole('menuitem', { name: 'Other' }).querySelector('.menu-icon svg')).toBeNull();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open' }));
    expect(pick).toHaveBeenCalledTimes(1);
  });
});

import { useRef, type ReactElement, type ReactNode, type MutableRefObject } from 'react';
import * as Dropdown from '@radix-ui/react-dropdown-menu';
import * as Context from '@radix-ui/react-context-menu';
import { Check, ChevronRight } from 'lucide-react';
import { cx, Kbd, type IconType } from './controls';

export type MenuItem =
  | { kind: 'separator' }
  | { kind: 'label'; label: ReactNode }
  | { kind: 'sub'; label: ReactNode; icon?: IconType; items: MenuItem[] }
  | {
      kind?: undefined;
      label: ReactNode;
      icon?: IconType;
      shortcut?: string;
      danger?: boolean;
      disabled?: boolean;
      checked?: boolean;
      keepFocus?: boolean;
      onSelect?: () => void;
    };

/** The parts of Radix's dropdown and context menus that the item renderer needs. */
interface Primitives {
  Item: typeof Dropdown.Item;
  Separator: typeof Dropdown.Separator;
  Label: typeof Dropdown.Label;
  Sub: typeof Dropdown.Sub;
  SubTrigger: typeof Dropdown.SubTrigger;
  SubContent: typeof Dropdown.SubContent;
  Portal: typeof Dropdown.Portal;
}

const DROPDOWN: Primitives = Dropdown;
const CONTEXT: Primitives = Context as unknown as Primitives;

function ItemIcon({ icon: Icon, checked }: { icon?: IconType; checked?: boolean }) {
  if (checked !== undefined) {
    return (
      <span className="menu-icon" aria-hidden="true">
        {checked ? <Check size={14} /> : null}
      </span>
    );
  }
  return Icon ? (
    <span className="menu-icon" aria-hidden="true">
      <Icon size={14} />
    </span>
  ) : null;
}

function renderItems(items: MenuItem[], P: Primitives, keepFocus: MutableRefObject<boolean>): ReactNode {
  return items.map((item, i) => {
    if (item.kind === 'separator') return <P.Separator key={i} className="menu-sep" />;
    if (item.kind === 'label')
      return (
        <P.Label key={i} className="menu-label">
          {item.label}
        </P.Label>
      );
    if (item.kind === 'sub')
      return (
        <P.Sub key={i}>
          <P.SubTrigger className="menu-item">
            <ItemIcon icon={item.icon} />
            <span className="menu-text">{item.label}</span>
            <ChevronRight className="menu-chevron" size={14} aria-hidden="true" />
          </P.SubTrigger>
          <P.Portal>
            <P.SubContent className="menu" sideOffset={4} loop>
              {renderItems(item.items, P, keepFocus)}
            </P.SubContent>
          </P.Portal>
        </P.Sub>
      );
    return (
      <P.Item
        key={i}
        className={cx('menu-item', item.danger && 'is-danger')}
        disabled={item.disabled}
        onSelect={() => {
          keepFocus.current = !!item.keepFocus;
          item.onSelect?.();
        }}
      >
        <ItemIcon icon={item.icon} checked={item.checked} />
        <span className="menu-text">{item.label}</span>
        {item.shortcut ? <Kbd className="menu-shortcut">{item.shortcut}</Kbd> : null}
      </P.Item>
    );
  });
}

/** Focus goes back to the trigger on close, unless the chosen item asked to keep it. */
function useKeepFocus() {
  const keepFocus = useRef(false);
  const onCloseAutoFocus = (e: Event) => {
    if (keepFocus.current) {
      keepFocus.current = false;
      e.preventDefault();
    }
  };
  return { keepFocus, onCloseAutoFocus };
}

export interface MenuProps {
  trigger: ReactElement;
  items: MenuItem[];
  align?: 'start' | 'center' | 'end';
  label?: string;
}

export function Menu({ trigger, items, align = 'start', label }: MenuProps) {
  const { keepFocus, onCloseAutoFocus } = useKeepFocus();
  return (
    <Dropdown.Root>
      <Dropdown.Trigger asChild aria-label={label}>
        {trigger}
      </Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content className="menu" align={align} sideOffset={4} loop onCloseAutoFocus={onCloseAutoFocus}>
          {renderItems(items, DROPDOWN, keepFocus)}
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}

export interface ContextMenuProps {
  items: MenuItem[];
  children: ReactElement;
}

export function ContextMenu({ items, children }: ContextMenuProps) {
  const { keepFocus, onCloseAutoFocus } = useKeepFocus();
  return (
    <Context.Root>
      <Context.Trigger asChild>{children}</Context.Trigger>
      <Context.Portal>
        <Context.Content className="menu" loop onCloseAutoFocus={onCloseAutoFocus}>
          {renderItems(items, CONTEXT, keepFocus)}
        </Context.Content>
      </Context.Portal>
    </Context.Root>
  );
}

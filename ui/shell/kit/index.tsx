import './kit.css';

export { AskHost } from './AskHost';
export { confirm, prompt } from './ask';
export type { AskRequest, ConfirmOptions, PromptOptions } from './ask';
export { toast } from './toast';
export type { ToastItem, ToastKind, ToastAction } from './toast';
export { ToastHost } from './ToastHost';
export { Dialog } from './Dialog';
export type { DialogProps } from './Dialog';
export {
  Button,
  Checkbox,
  EmptyState,
  Field,
  IconButton,
  Input,
  Kbd,
  Segmented,
  Spinner,
  Switch,
  Tooltip,
  TooltipProvider,
} from './controls';
export type { ButtonProps, IconButtonProps, IconType, InputProps, SegmentedOption } from './controls';
export { Menu, ContextMenu } from './menus';
export type { MenuItem } from './menus';
export { EnvDot, MethodBadge, StatusBadge } from './badges';
export type { Protocol } from './badges';
export { ENV_KIND_LABEL, formatBytes, formatMs, methodColor, statusTone } from './format';
export type { StatusTone } from './format';
export { isMac, modKeyLabel, shiftKeyLabel } from './platform';

export { CodeEditor } from './CodeEditor';
export type { CodeEditorProps } from './CodeEditor';
export type { CodeLang } from './codeSetup';
export { VariableInput } from './VariableInput';
export type { VariableInputProps } from './VariableInput';
export { KeyValueEditor } from './KeyValueEditor';
export type { KeyValueEditorProps } from './KeyValueEditor';
export { rowsToText, textToRows } from './bulk';
export type { VariableHints } from './tokens';

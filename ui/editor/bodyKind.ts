// What kind of body a response carries, from its content type and its text.
import type { BodyKind } from './format';

const FIRST_NON_BLANK = /\S/;

/**
 * image, json, html or xml by the content type; binary without text; else by
 * the text's first non-blank character ("{" or "[" json, "<" markup: html when
 * it starts a doctype html or html element, else xml), text otherwise.
 */
export function bodyKind(contentType?: string | null, bodyText?: string | null): BodyKind {
  const type = (contentType ?? '').toLowerCase();
  if (type.startsWith('image/')) return 'image';
  if (type.includes('json')) return 'json';
  if (type.includes('html')) return 'html';
  if (type.includes('xml')) return 'xml';
  if (bodyText === undefined || bodyText === null) return 'binary';
  const at = bodyText.search(FIRST_NON_BLANK);
  if (at < 0) return 'text';
  const first = bodyText[at];
  if (first === '{' || first === '[') return 'json';
  if (first === '<') {
    const head = bodyText.slice(at, at + 14).toLowerCase();
    return head.startsWith('<!doctype html') || head.startsWith('<html') ? 'html' : 'xml';
  }
  return 'text';
}

// A small web app's source, as a repository holds it, for the repository
// import's browser tests: an axios client with an interceptor, a service
// module, a feature that uses fetch, environment files and a test file.
import { mkdir, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';

export const SHOP_REPO: Record<string, string> = {
  '.env': 'VITE_API_URL_PROD=https://should-never-be-read.test\nVITE_API_URL_STAGING=\nSENTRY_DSN=secret-value\n',
  'package.json': '{ "name": "shop-web", "private": true }\n',
  'src/api/client.ts': [
    "import axios from 'axios';",
    '',
    'export const api = axios.create({',
    '  baseURL: import.meta.env.VITE_API_URL_PROD,',
    "  headers: { Accept: 'application/json' },",
    '});',
    '',
    'api.interceptors.request.use((config) => {',
    "  config.headers.Authorization = `Bearer ${localStorage.getItem('token')}`;",
    '  return config;',
    '});',
    '',
  ].join('\n'),
  'src/api/orders.ts': [
    "import { api } from './client';",
    '',
    'export interface NewOrder {',
    '  sku: string;',
    '  quantity: number;',
    '}',
    '',
    "export const listOrders = (page: number) => api.get('/orders', { params: { page } });",
    'export const getOrder = (id: string) => api.get(`/orders/${id}`);',
    "export const createOrder = (order: NewOrder) => api.post('/orders', order);",
    'export const cancelOrder = (id: string) => api.delete(`/orders/${id}`);',
    "export const login = (email: string, password: string) => api.post('/auth/login', { email, password });",
    '',
  ].join('\n'),
  'src/features/catalog/catalog.ts': [
    'export async function searchProducts(term: string) {',
    '  const response = await fetch(`/api/v1/products?q=${encodeURIComponent(term)}`);',
    '  return response.json();',
    '}',
    '',
  ].join('\n'),
  'src/features/catalog/catalog.test.ts': "fetch('/should-not-be-read');\n",
};

export async function writeShopRepo(dir: string): Promise<void> {
  for (const [path, text] of Object.entries(SHOP_REPO)) {
    await mkdir(dirname(join(dir, path)), { recursive: true });
    await writeFile(join(dir, path), text);
  }
}

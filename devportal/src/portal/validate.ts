import { badRequest } from "./errors.js";

// Small readers for request bodies: each returns the member in the wanted type
// or refuses the request with a sentence that names the member.

export type Body = Record<string, unknown>;

export function asBody(value: unknown): Body {
  if (value === undefined || value === null) return {};
  if (typeof value !== "object" || Array.isArray(value)) throw badRequest("The request body must be a JSON object");
  return value as Body;
}

export function requiredText(body: Body, name: string): string {
  const value = body[name];
  if (typeof value !== "string" || value.trim() === "") throw badRequest(`${name} is required`);
  return value.trim();
}

export function optionalText(body: Body, name: string): string | null | undefined {
  const value = body[name];
  if (value === undefined) return undefined;
  if (value === null) return null;
  if (typeof value !== "string") throw badRequest(`${name} must be a string or null`);
  return value;
}

export function optionalInteger(body: Body, name: string, min = 0): number | undefined {
  const value = body[name];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < min) {
    throw badRequest(`${name} must be a whole number of at least ${min}`);
  }
  return value;
}

export function requiredInteger(body: Body, name: string, min = 0): number {
  const value = optionalInteger(body, name, min);
  if (value === undefined) throw badRequest(`${name} is required`);
  return value;
}

export function optionalNumber(body: Body, name: string): number | undefined {
  const value = body[name];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) {
    throw badRequest(`${name} must be a number of at least 0`);
  }
  return value;
}

export function optionalBoolean(body: Body, name: string): boolean | undefined {
  const value = body[name];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "boolean") throw badRequest(`${name} must be true or false`);
  return value;
}

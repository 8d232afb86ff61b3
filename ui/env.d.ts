/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Base URL of the producer portal (scheme, host and port). */
  readonly VITE_ZORV_API_BASE_URL?: string;
  /** Public web site of the portal, where producers create their accounts. */
  readonly VITE_ZORV_WEBSITE_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}

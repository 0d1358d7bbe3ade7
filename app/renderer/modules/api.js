/*
 * The page's native operations: `window.quillmere` (preload-bridge.js), or null when the page
 * runs without the shell, in which case the page does nothing.
 */
export const api = window.quillmere ?? null;

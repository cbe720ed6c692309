// The product's three-letter short form; the backend holds the same constant and a test compares the two.
export const PRODUCT_SHORT_FORM = "brs";

export const SIGNING_KEY_PREFIX = `${PRODUCT_SHORT_FORM}k1.`;
export const LIVE_TOKEN_PREFIX = `${PRODUCT_SHORT_FORM}_live_`;

import logo512Url from "./logo-512.png";
import logoWideUrl from "./logo-wide.svg";

/** The product logo, 512 × 512 with transparency: the centre of the pairing QR codes. */
export const LOGO_512_URL: string = logo512Url;

/** The wide logo (83 : 56) of the navigation header. */
export const LOGO_WIDE_URL: string = logoWideUrl;

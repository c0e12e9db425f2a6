export interface QRCodeWithLogoProps {
  value: string;
  size: number;
}

export function QRCodeWithLogo(_props: QRCodeWithLogoProps) {
  return null;
}

// Release versions compare by their first three numbers only: anything after
// them (pre-release or build suffixes, a fourth number) is ignored, and the
// comparison is numeric, so 1.10.0 is newer than 1.9.9.

function versionNumbers(version: string): [number, number, number] {
  const pieces = version.trim().replace(/^[vV]/, "").split(/[.-]/).slice(0, 3);
  const numbers = pieces.map((piece) => {
    const digits = /^\d+/.exec(piece);
    return digits ? Number.parseInt(digits[0], 10) : 0;
  });
  return [numbers[0] ?? 0, numbers[1] ?? 0, numbers[2] ?? 0];
}

/** 1 when `a` is newer than `b`, -1 when older, 0 when equal. */
export function compareSemver(a: string, b: string): -1 | 0 | 1 {
  const left = versionNumbers(a);
  const right = versionNumbers(b);
  for (let index = 0; index < 3; index += 1) {
    const difference = left[index]! - right[index]!;
    if (difference > 0) return 1;
    if (difference < 0) return -1;
  }
  return 0;
}

export function isNewerSemver(a: string, b: string): boolean {
  return compareSemver(a, b) === 1;
}

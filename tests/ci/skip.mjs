// A suite that cannot run here, for want of a tool or a package, says why and is skipped (exit
// status 77, CTest's SKIP_RETURN_CODE); in CI, where scripts/setup installs everything, that is a
// failure (exit status 1). CI is on exactly when the environment variable CI is "true": .ci/run
// and the ci test preset set it, and so do the usual CI services. tests/ci/skip.sh and skip.py do
// the same for shell scripts and Python.
//
//     import { skipOrFail } from '../ci/skip.mjs';
//     skipOrFail('Chromium is not installed (scripts/setup installs it)');

export const SKIP = 77;
export const FAIL = 1;

export const inCI = () => process.env.CI === 'true';

// Prints why the suite cannot run and ends the process with the status that says so.
export function skipOrFail(reason) {
  if (inCI()) {
    console.log(`FAILED: ${reason} (CI=true: a suite may not be skipped in CI)`);
    process.exit(FAIL);
  }
  console.log(`SKIPPED: ${reason}`);
  process.exit(SKIP);
}

// The indicator's arithmetic, loaded as the shell loads a legacy module (the source file as it
// stands), run by gjs: the countdown's text and when it next changes, and the menu's labels.
// usage: gjs indicator_test.js <directory of indicator.js>
const [dir] = ARGV;
imports.searchPath.unshift(dir);
const {countdownText, msUntilChange, plainLabel} = imports.indicator;

let failed = 0;
function check(what, got, want) {
    if (got === want) {
        print(`PASS ${what}`);
    } else {
        print(`FAIL ${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
        failed++;
    }
}

// [seconds left, seconds shown, pattern, text, ms until it changes]
const cases = [
    [1439.6, true, '', '24:00', 600],
    [61, true, '', '01:01', 1000],
    [0.2, true, '', '00:01', 200],
    [6000, true, '', '100:00', 1000],
    // Whole minutes, rounded up as Pomari's own item rounds them.
    [61, false, '%d min', '2 min', 1000],
    [60, false, '%d phút', '1 phút', 60000],
    [1439.6, false, '%d min', '24 min', 59600],
    [0, true, '', '00:00', -1],
];
for (const [left, seconds, pattern, text, ms] of cases) {
    check(`text of ${left} s (seconds ${seconds})`, countdownText(left, seconds, pattern), text);
    check(`change after ${left} s (seconds ${seconds})`, msUntilChange(left, seconds), ms);
}
check('mnemonic dropped', plainLabel('_Quit Pomari'), 'Quit Pomari');
check('doubled underscore kept once', plainLabel('a__b_c'), 'a_bc');
check('no label', plainLabel(undefined), '');

print(failed ? `${failed} failed` : 'all passed');
imports.system.exit(failed ? 1 : 0);

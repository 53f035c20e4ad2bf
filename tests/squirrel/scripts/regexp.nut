// Regular expressions of the string library: match (whole string), search
// and capture (from a start index), classes, repetition, alternation, anchors.
local num = regexp(@"-?\d+(\.\d+)?");
print(num.match("3.25") + " " + num.match("x3") + " " + num.match("-12") + "\n");
local r = num.search("value = 42.5;");
print(r.begin + " " + r.end + "\n");
local caps = regexp(@"(\w+)@(\w+)\.com").capture("mail bob@example.com now");
foreach (c in caps) print(c.begin + "-" + c.end + " ");
print("\n");
print(regexp("(a|b)(c)").subexpcount() + "\n");
print(regexp("^ab*c$").match("abbbc") + " " + regexp("^ab*c$").match("abxc") + "\n");
print(regexp("a{2,3}").search("caaaab").begin + " " + regexp("x{2}").search("xax") + "\n");
// \b is a boundary between spaces and other characters, judged by the
// character at the position and the next one, so it never precedes a word here
print(regexp("[^0-9 ]+").search("12 ab3").end + " " + regexp(@"\bword\b").search("a sword word") + "\n");
print(regexp("o").search("foo boo", 3).begin + "\n");
print(regexp("(?:ab)+").match("ababab") + " " + regexp("[a-c]*d").match("abcabcd") + "\n");
// hostile patterns are errors, not hangs
try { regexp("(a"); } catch (e) { print("error: " + e + "\n"); }
try { regexp("a**"); } catch (e) { print("error: " + e + "\n"); }
try { regexp("(a*)*b").match("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"); print("finished\n"); }
catch (e) { print("error: " + e + "\n"); }

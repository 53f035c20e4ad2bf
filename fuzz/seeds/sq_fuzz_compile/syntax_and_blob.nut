class V { x = 0; y = 0 }
local v = V() { x = 1, y = 2 };
local env = { k = 3 };
local f = function[env]() { return this.k; };
local g = @[env]() this.k + 1;
print(rawcall(f, { k = 9 }) + g() + v.x);
local b = blob(4);
b.writen(0x01020304, 'i');
b.seek(0);
print(b.readn('i') + " " + b[1] + " " + swap4(7) + " " + casti2f(castf2i(1.5)));
foreach (i, x in b) print(i + x);
local t = { a = 1, b = 2, c = 3 };
foreach (k, x in t) print(k);
print(format("%5.2f|%-4d|%s", 1.5, 7, "x") + escape("a\nb"));
print(regexp("(a|b)+c").capture("xabac").len());
local s = "hello"; print(s[-1] + s.toupper(1, 3));

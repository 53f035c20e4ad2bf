// The script binding: including and reloading files, the error reporters'
// output, held functions and their objects, typed reads and the natives'
// failures. No window or device is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "framework/paths.h"
#include "game/script/sqBind.h"
#include "game/script/sqReloadableVM.h"
#include "test_util.h"

namespace fs = std::filesystem;
using sqbind::SqObject;
using sqbind::SquirrelError;

namespace {

// Moves a file's time on, whatever the file system's time resolution.
void touch(const std::string& path, int seconds = 2)
{
    // Moves the time forward from the file's own current time rather than setting it to now. This
    // way the change is seen even where timestamps have a coarse resolution and a rewrite within
    // the same second would keep the old time.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

// A root-table integer of the VM, or -1 when there is none.
int64_t root_int(HSQUIRRELVM vm, const char* name)
{
    // The stack top is saved and restored, so the stack is left as it was whether or not the name
    // was found. When sq_get fails, value keeps -1.
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    SQInteger value = -1;
    if (SQ_SUCCEEDED(sq_get(vm, -2)))
        sq_getinteger(vm, -1, &value);
    sq_settop(vm, top);
    return value;
}

// A script that counts its runs in the root table under name.
std::string counting_script(const std::string& name)
{
    // `<-` creates the slot only when it is missing, and += then counts, so N runs leave N. For
    // the name "runs", the first run leaves 1.
    return "if (!(\"" + name + "\" in getroottable())) ::" + name + " <- 0;\n::" + name +
           " += 1;\n";
}

int count_lines_containing(const std::string& text, const std::string& part)
{
    // Counts non-overlapping occurrences of part, because the search moves on by part's length.
    // With "\n" it counts newlines.
    int n = 0;
    size_t at = 0;
    while ((at = text.find(part, at)) != std::string::npos) {
        ++n;
        at += part.size();
    }
    return n;
}

class Binding : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(vm.open(1024)); }
    std::string file(const std::string& name, const std::string& text)
    {
        const std::string path = folder.file(name);
        write_file(path, text);
        return path;
    }
    // Binds f to the root table's function name.
    void bind_root_function(SqFunc& f, const char* name)
    {
        sq_pushroottable(vm.handle());
        HSQOBJECT root;
        sq_getstackobj(vm.handle(), -1, &root);
        f.bind(vm.handle(), root, name);
        sq_pop(vm.handle(), 1);
    }
    // Runs code as a script file; returns what it printed.
    std::string run(const std::string& code, bool* ok = nullptr)
    {
        // Each call uses a new file name, because including a path a second time runs nothing.
        static int n = 0;
        const std::string path = file("run" + std::to_string(++n) + ".nut", code);
        // Output from print and from the error reporters is captured and returned instead of
        // reaching the test log.
        testing::internal::CaptureStdout();
        const bool result = vm.include(path.c_str());
        if (ok)
            *ok = result;
        return testing::internal::GetCapturedStdout();
    }

    ScratchFolder folder;
    SqReloadableVM vm;
};

// ------------------------------------------------------------ include

TEST_F(Binding, IncludingAFileAgainRunsNothing)
{
    const std::string path = file("sky.nut", counting_script("runs"));
    const std::string upper = folder.path + "/SKY.nut";
    const std::string slashed = folder.path + "//./sky.nut";
    std::string backslashed = slashed;
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    // The same file is reached by its own path, in upper case, with a doubled slash and "./", and
    // with backslashes. Each must count as the file already included, so it runs once and the list
    // holds one entry.
    for (const std::string& name : {path, path, upper, slashed, backslashed}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(vm.include(name.c_str()));
        EXPECT_EQ(root_int(vm.handle(), "runs"), 1);
    }
    EXPECT_EQ(vm.included_files().size(), 1);

    // From a script too, through the native.
    const std::string out = run("include(\"" + path + "\");\ninclude(\"" + upper + "\");\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(root_int(vm.handle(), "runs"), 1);
}

TEST_F(Binding, ScriptsIncludeFilesThatRunOnceInOrder)
{
    // inner appends "i" and creates ::order on its first run. outer includes inner twice, then
    // appends "o". The expected "io" shows that inner runs where it is first included and that the
    // second include runs nothing.
    const std::string inner = file("inner.nut", "::order <- (\"order\" in getroottable() ? ::order : \"\") + \"i\";\n");
    const std::string outer =
        file("outer.nut", "include(\"" + inner + "\");\ninclude(\"" + inner + "\");\n::order += \"o\";\n");
    EXPECT_TRUE(vm.include(outer.c_str()));
    ASSERT_EQ(vm.included_files().size(), 2);
    // outer is listed before inner, because it is included first and inner is only reached while
    // outer runs.
    EXPECT_STREQ(vm.included_files()[0].path, outer.c_str());
    EXPECT_STREQ(vm.included_files()[1].path, inner.c_str());
    const SQInteger top = sq_gettop(vm.handle());
    sq_pushroottable(vm.handle());
    sq_pushstring(vm.handle(), "order", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.handle(), -2)));
    EXPECT_STREQ(sqbind::get_string(vm.handle(), -1), "io");
    sq_settop(vm.handle(), top);
}

TEST_F(Binding, AMissingFileFailsAndCountsAsChangedOnceItExists)
{
    const std::string path = folder.file("later.nut");
    // The failed include still lists the path, with an mtime of 0. changed() stays false while the
    // file is missing and turns true once it exists.
    EXPECT_FALSE(vm.include(path.c_str()));
    ASSERT_EQ(vm.included_files().size(), 1);
    EXPECT_EQ(vm.included_files()[0].mtime, 0);
    EXPECT_FALSE(vm.changed());
    write_file(path, counting_script("later"));
    EXPECT_TRUE(vm.changed());
    EXPECT_TRUE(vm.reload(false));
    EXPECT_EQ(root_int(vm.handle(), "later"), 1);
    EXPECT_FALSE(vm.changed());
}

TEST_F(Binding, WhatIsNotARegularFileFailsWithoutWaiting)
{
    const std::string fifo = folder.file("pipe.nut");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A directory and a fifo must both be refused rather than opened and read.
    EXPECT_FALSE(vm.include(fifo.c_str())); // no writer: a blocking open would wait forever
    EXPECT_FALSE(vm.include(folder.path.c_str()));
    const std::string fifo2 = folder.file("pipe2.nut");
    ASSERT_EQ(mkfifo(fifo2.c_str(), 0600), 0);
    bool ok = true;
    // The failed include inside a script does not abort it: the include still returns true and
    // ::after is set by the line that follows.
    run("include(\"" + fifo2 + "\");\n::after <- 1;\n", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(root_int(vm.handle(), "after"), 1);
}

TEST_F(Binding, NativeIncludeRejectsWhatIsNotAName)
{
    bool ok = true;
    // A number where a file name is expected gives the typed-read error. A call with no argument
    // fails with some ERROR line.
    const std::string out = run("include(42);\n", &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("ERROR: sq_get*() failed (type error)"), std::string::npos) << out;
    const std::string none = run("include();\n", &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(none.find("ERROR: "), std::string::npos) << none;
}

// ------------------------------------------------------------ reload

TEST_F(Binding, ReloadRunsOnlyTheChangedFiles)
{
    const std::string a = file("a.nut", counting_script("a"));
    const std::string b = file("b.nut", counting_script("b"));
    ASSERT_TRUE(vm.include(a.c_str()));
    ASSERT_TRUE(vm.include(b.c_str()));
    EXPECT_FALSE(vm.changed());
    // reload(false) with nothing changed succeeds and runs no file: a stays 1.
    EXPECT_TRUE(vm.reload(false)); // nothing changed: nothing runs
    EXPECT_EQ(root_int(vm.handle(), "a"), 1);

    // Only b reruns (a 1, b 2). changed() keeps answering true until the reload. reload(true) then
    // reruns every listed file, giving a 2 and b 3.
    touch(b);
    EXPECT_TRUE(vm.changed());
    EXPECT_TRUE(vm.changed()); // until the reload
    EXPECT_TRUE(vm.reload(false));
    EXPECT_FALSE(vm.changed());
    EXPECT_EQ(root_int(vm.handle(), "a"), 1);
    EXPECT_EQ(root_int(vm.handle(), "b"), 2);

    EXPECT_TRUE(vm.reload(true)); // forced: everything
    EXPECT_EQ(root_int(vm.handle(), "a"), 2);
    EXPECT_EQ(root_int(vm.handle(), "b"), 3);
}

TEST_F(Binding, ASyntaxErrorStopsTheReloadBeforeTheNextFile)
{
    const std::string a = file("a.nut", counting_script("a"));
    const std::string b = file("b.nut", counting_script("b"));
    ASSERT_TRUE(vm.include(a.c_str()));
    ASSERT_TRUE(vm.include(b.c_str()));
    // b's recorded time is kept to show below that the failed reload neither ran b nor marked it
    // as seen.
    const int64_t b_time = vm.included_files()[1].mtime;

    write_file(a, "local x = ;\n");
    touch(a);
    touch(b);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(vm.reload(false));
    const std::string out = testing::internal::GetCapturedStdout();
    // The compile error begins with "bin/", the file's path and "(1,", the line of the error.
    EXPECT_EQ(out.rfind("bin/" + a + "(1,", 0), 0u) << out;
    EXPECT_NE(out.find("): error: "), std::string::npos) << out;
    EXPECT_EQ(vm.included_files()[1].mtime, b_time);
    EXPECT_EQ(root_int(vm.handle(), "b"), 1);
    // b still counts as changed, so the next reload runs both files.
    EXPECT_TRUE(vm.changed());

    // Fixed: both run.
    write_file(a, counting_script("a"));
    // Three seconds takes a's time past the earlier two-second touch, so its new time differs from
    // any time the reload has already seen.
    touch(a, 3);
    EXPECT_TRUE(vm.reload(false));
    EXPECT_EQ(root_int(vm.handle(), "a"), 2);
    EXPECT_EQ(root_int(vm.handle(), "b"), 2);
    EXPECT_FALSE(vm.changed());
}

TEST_F(Binding, OpenStartsAFreshVMWithAnEmptyFileList)
{
    const std::string a = file("a.nut", counting_script("a"));
    ASSERT_TRUE(vm.include(a.c_str()));
    vm.close();
    EXPECT_EQ(vm.handle(), nullptr);
    // close empties the handle but keeps the file list. open clears the list, so including a again
    // runs it in the new VM and a is 1.
    EXPECT_EQ(vm.included_files().size(), 1); // closing keeps the list
    ASSERT_TRUE(vm.open(1024));
    EXPECT_EQ(vm.included_files().size(), 0);
    EXPECT_TRUE(vm.include(a.c_str()));
    EXPECT_EQ(root_int(vm.handle(), "a"), 1);
}

// ------------------------------------------------------------ error output

TEST_F(Binding, RunTimeErrorShowsWhereWhoCalledAndTheLocals)
{
    bool ok = true;
    // Defining the functions prints nothing. The program then calls a(1), which calls b(2), which
    // calls c(3), and c throws.
    const std::string out = run("function c(n) {\n"
                                "  local word = \"deep\", ratio = 0.5, flag = true, none = null;\n"
                                "  local list = [1], table = {}, fn = c;\n"
                                "  throw \"boom\";\n"
                                "}\n"
                                "function b(n) { local depth = 2; c(n + 1); }\n"
                                "function a(n) { b(n + 1); }\n",
                                &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");

    // Three calls deep from the program.
    SqFunc a;
    bind_root_function(a, "a");
    testing::internal::CaptureStdout();
    EXPECT_THROW(a.call(1.0f), SquirrelError);
    const std::string report = testing::internal::GetCapturedStdout();

    EXPECT_EQ(report.find("\nCALLSTACK\n"), 0u) << report;
    EXPECT_EQ(count_lines_containing(report, ": ERROR: "), 1) << report;
    EXPECT_NE(report.find(": ERROR: boom (in c())\n"), std::string::npos) << report;
    EXPECT_EQ(count_lines_containing(report, "(CALLSTACK)\n"), 2) << report;
    EXPECT_NE(report.find("(6): function b() (CALLSTACK)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("(7): function a() (CALLSTACK)\n"), std::string::npos) << report;
    const size_t locals = report.find("\nLOCALS\n");
    ASSERT_NE(locals, std::string::npos) << report;
    EXPECT_LT(report.find("(CALLSTACK)"), locals);
    for (const char* line : {"[n] 3\n", "[word] \"deep\"\n", "[ratio] 0.5\n", "[flag] true\n",
                             "[none] NULL\n", "[list] ARRAY\n", "[table] TABLE\n",
                             "[fn] CLOSURE\n", "[this] TABLE\n", "[depth] 2\n", "[n] 1\n"})
        EXPECT_NE(report.find(line, locals), std::string::npos) << line << report;
}

TEST_F(Binding, CompileErrorNamesFileLineAndColumn)
{
    const std::string path = file("bad.nut", "local a = 1;\nlocal b = (;\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(vm.include(path.c_str()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("bin/" + path + "(2,", 0), 0u) << out;
    EXPECT_EQ(count_lines_containing(out, "\n"), 1) << out;
}

TEST_F(Binding, PrintGoesToStandardOutputAsItIs)
{
    // print adds no newline of its own: the second print supplies it.
    EXPECT_EQ(run("print(\"sky \" + 1);\nprint(\"\\n\");\n"), "sky 1\n");
}

TEST_F(Binding, ScriptsThatNeverEndAreStopped)
{
    bool ok = true;
    // An endless loop must end the include with a failure and an ERROR line rather than hang.
    const std::string out = run("while (true) {}\n", &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("ERROR"), std::string::npos) << out;
}

// ------------------------------------------------------------ SqFunc

class Functions : public Binding {
protected:
    void SetUp() override
    {
        Binding::SetUp();
        bool ok = false;
        // f(x) returns [x * 3, "s", [1, 2.5]]. It reads scale through this, so it needs obj as its
        // object.
        run("obj <- { scale = 3, function f(x) { return [x * scale, \"s\", [1, 2.5]]; } };\n", &ok);
        ASSERT_TRUE(ok);
    }
    HSQOBJECT root_value(const char* name)
    {
        const SQInteger top = sq_gettop(vm.handle());
        sq_pushroottable(vm.handle());
        sq_pushstring(vm.handle(), name, -1);
        HSQOBJECT o;
        // The object is reset first, so a missing name yields a null object. The top is restored,
        // so the stack is left unchanged.
        sq_resetobject(&o);
        if (SQ_SUCCEEDED(sq_get(vm.handle(), -2)))
            sq_getstackobj(vm.handle(), -1, &o);
        sq_settop(vm.handle(), top);
        return o;
    }
};

TEST_F(Functions, CallsWithTheObjectAsThisAndReadsTheResult)
{
    SqFunc f;
    EXPECT_TRUE(f.is_empty());
    f.bind(vm.handle(), root_value("obj"), "f");
    ASSERT_FALSE(f.is_empty());
    const SQInteger top = sq_gettop(vm.handle());
    // f(2.5) gives [7.5, "s", [1, 2.5]]. The call must leave the stack top where it was.
    SqObject result = f.call(2.5f);
    EXPECT_EQ(sq_gettop(vm.handle()), top);
    EXPECT_EQ(sqbind::get_float(result, 0), 7.5f);
    SqObject inner = sqbind::get_element(result, 2);
    EXPECT_EQ(sqbind::get_float(inner, 0), 1.0f); // an integer read as a number
    EXPECT_EQ(sqbind::get_float(inner, 1), 2.5f);

    try {
        // Element 1 is the string "s". Element 3 is past the end of the three-element array.
        sqbind::get_float(result, 1);
        ADD_FAILURE() << "a string read as a number";
    } catch (const SquirrelError& e) {
        EXPECT_STREQ(e.message(), "sq_get*() failed (type error)");
    }
    try {
        sqbind::get_element(result, 3);
        ADD_FAILURE() << "an element past the end";
    } catch (const SquirrelError& e) {
        EXPECT_NE(std::string(e.message()).find("does not exist"), std::string::npos) << e.message();
    }
    EXPECT_EQ(sq_gettop(vm.handle()), top);
}

TEST_F(Functions, AMissingNameLeavesTheFunctionEmpty)
{
    SqFunc f;
    f.bind(vm.handle(), root_value("obj"), "f");
    // Binding to a missing name empties a function that was bound before, and calling it throws.
    f.bind(vm.handle(), root_value("obj"), "nothing");
    EXPECT_TRUE(f.is_empty());
    EXPECT_THROW(f.call(1.0f), SquirrelError);
}

TEST_F(Functions, ACollectedObjectCannotBeCalled)
{
    SqFunc f;
    f.bind(vm.handle(), root_value("obj"), "f");
    ASSERT_FALSE(f.is_empty());
    bool ok = false;
    // Once obj is deleted and collected, f reports empty. Calling it throws, because f's hold on
    // its object cannot be turned back into the object.
    run("delete ::obj;\ncollectgarbage();\n", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(f.is_empty());
    try {
        f.call(1.0f);
        ADD_FAILURE() << "called a collected object's function";
    } catch (const SquirrelError& e) {
        EXPECT_STREQ(e.message(), "SqFunc: can't deref weakptr to object");
    }
}

TEST_F(Functions, AFailingCallThrowsAndLeavesTheStackAsItWas)
{
    bool ok = false;
    // x.nothing fails at run time on a number. The error report is captured only to keep it out of
    // the test log.
    run("function broken(x) { return x.nothing; }\n", &ok);
    ASSERT_TRUE(ok);
    SqFunc f;
    bind_root_function(f, "broken");
    const SQInteger top = sq_gettop(vm.handle());
    testing::internal::CaptureStdout();
    try {
        f.call(1.0f);
        ADD_FAILURE() << "no error";
    } catch (const SquirrelError& e) {
        EXPECT_STREQ(e.message(), "SqFunc<> call failed");
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sq_gettop(vm.handle()), top);
}

TEST(TypedReads, OtherTypesThrowTheTypeError)
{
    // A VM made by sqbind alone, without the reloadable wrapper. An integer reads as a float but
    // not as a string or user pointer, and a string does not read as a float. The test also calls
    // close_vm with null and expects it to cause no failure.
    HSQUIRRELVM vm = sqbind::create_vm(1024);
    ASSERT_NE(vm, nullptr);
    sq_pushinteger(vm, 4);
    EXPECT_EQ(sqbind::get_float(vm, -1), 4.0f);
    EXPECT_THROW(sqbind::get_string(vm, -1), SquirrelError);
    EXPECT_THROW(sqbind::get_user_pointer(vm, -1), SquirrelError);
    sq_pushstring(vm, "text", -1);
    EXPECT_STREQ(sqbind::get_string(vm, -1), "text");
    EXPECT_THROW(sqbind::get_float(vm, -1), SquirrelError);
    sqbind::close_vm(vm);
    sqbind::close_vm(nullptr);
}

} // namespace

// WMLScript beside the decks: which functions a script declares, what a link calls,
// the gateway's compiler run in a child process of its own, and a deck's calls.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "page_dir.h"
#include "wmldeck/check.h"
#include "wmlscript/compile.h"
#include "wmlscript/functions.h"

namespace {

using pagetest::PageDir;
using pagetest::put;
using wml::script::Call;
using wml::script::Function;

// The output of a shell command, standard error with it.
std::string shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  const int s = ::pclose(p);
  if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

std::string describe(const std::vector<Function>& functions) {
  std::string s;
  for (const Function& f : functions)
    s += (f.is_extern ? "extern " : "") + f.name + "/" + std::to_string(f.parameters) + "@" + std::to_string(f.line) +
         " ";
  return s;
}

// The headers are found where the compiler finds functions, and nowhere else.
TEST(ScriptFunctions, HeadersAreFoundOutsideBodiesCommentsAndStrings) {
  struct Case {
    const char* name;
    const char* source;
    const char* found;
  } cases[] = {
      {"extern_and_local", "extern function add(a, b) { return a + b; }\nfunction h() {}", "extern add/2@1 h/0@2 "},
      {"header_over_lines", "extern function f(\n  a,\n  b\n)\n{ }", "extern f/2@1 "},
      {"after_pragmas", "use url lib \"http://x/lib.wmls\";\nuse access domain \"x\";\nextern function go() {}",
       "extern go/0@3 "},
      {"in_comments", "/* extern function no() {} */\n// extern function nor() {}\nfunction yes() {}", "yes/0@3 "},
      {"in_strings", "extern function f() { var s = \"extern function g() {\\\" }\"; var t = '}'; }\nfunction h(x) {}",
       "extern f/0@1 h/1@2 "},
      {"in_a_body", "extern function f() { if (1) { function g() {} } }", "extern f/0@1 "},
      {"not_well_formed",
       "extern function (a) {}\nfunction f(a,) {}\nfunction g(1) {}\nextern var x;\nfunction ok() {}", "ok/0@5 "},
      {"unclosed_comment", "function f() {}\n/* extern function g() {}", "f/0@1 "},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(wml::script::declared_functions(c.source)), c.found) << c.name;
}

// A link's fragment is a call: its name, and its arguments as a phone parts them.
TEST(ScriptFunctions, CallsAreCountedAsThePhonePartsThem) {
  struct Case {
    const char* fragment;
    int arguments;  // -1: no call
  } cases[] = {
      {"add(1,2)", 2},  {"add()", 0},    {"add( )", 0},      {"add('a,b', \"c)\")", 2},
      {"f($(x),2)", 2}, {"f((1,2))", 1}, {"f('it\\'s')", 1}, {"add", -1},
      {"add(1,2", -1},  {"add(1,)", -1}, {"add(,1)", -1},    {"add(1) x", -1},
      {"(1)", -1},      {"1f()", -1},    {"f('open)", -1},   {"", -1},
  };
  for (const auto& c : cases) {
    const std::optional<Call> call = wml::script::parse_call(c.fragment);
    if (c.arguments < 0) {
      EXPECT_FALSE(call) << c.fragment;
    } else {
      ASSERT_TRUE(call) << c.fragment;
      EXPECT_EQ(call->arguments, static_cast<std::size_t>(c.arguments)) << c.fragment;
    }
  }
}

// The lexer's extern functions are the ones the compiled unit names: wmlsdasm reads
// them from the bytes wmlsc wrote.
TEST(ScriptFunctions, ExternFunctionsAreTheOnesTheCompiledUnitNames) {
  const PageDir dir;
  const std::string source =
      "use meta name \"author\" \"x\";\n"
      "/* function hidden() {} */\n"
      "extern function add(a, b) { return a + b; }\n"
      "function helper(x) { return x; }\n"
      "extern function show(t) { WMLBrowser.setVar(\"t\", helper(t)); WMLBrowser.refresh(); }\n"
      "extern function none() { var s = \"extern function fake() {}\"; return s; }\n";
  put(dir / "u.wmls", source);
  int status = 0;
  shell(std::string(WMLSC) + " " + (dir / "u.wmls"), &status);
  ASSERT_EQ(status, 0);
  const std::string listing = shell(std::string(WMLSDASM) + " -n " + (dir / "u.wmlsc"));
  std::string dasm;
  const std::size_t names = listing.find("Function names:");
  ASSERT_NE(names, std::string::npos) << listing;
  for (std::size_t at = listing.find('\n', names); at != std::string::npos && at + 1 < listing.size();) {
    const std::size_t end = listing.find('\n', at + 1);
    const std::string line = listing.substr(at + 1, end - at - 1);
    const std::size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos) dasm += line.substr(start, line.find(' ', start) - start) + " ";
    at = end;
  }
  std::string lexed;
  for (const Function& f : wml::script::declared_functions(source))
    if (f.is_extern) lexed += f.name + " ";
  EXPECT_EQ(lexed, dasm);
  EXPECT_EQ(lexed, "add show none ");
}

// The real compiler's verdicts: a unit's size, and each fault at its line, the
// column at the name it quotes.
TEST(ScriptCompile, TheGatewaysCompilerGivesSizeOrPlacedFaults) {
  const wml::script::Compiled good = wml::script::compile("extern function add(a, b) {\n  return a + b;\n}\n");
  EXPECT_TRUE(good.failure.empty()) << good.failure;
  EXPECT_TRUE(good.messages.empty());
  ASSERT_TRUE(good.size);
  EXPECT_GT(*good.size, 0u);

  const wml::script::Compiled bad =
      wml::script::compile("extern function f() {\n  return 1;\n}\nfunction g(a) {\n  var a;\n}\n");
  EXPECT_FALSE(bad.size);
  ASSERT_EQ(bad.messages.size(), 1u);
  EXPECT_TRUE(bad.messages[0].error);
  EXPECT_EQ(bad.messages[0].line, 5u);
  EXPECT_EQ(bad.messages[0].column, 7u);
  EXPECT_EQ(bad.messages[0].text, "redeclaration of `a' (first on line 4)");

  // An end of file inside a comment is told after the last line: it is put on it.
  const wml::script::Compiled open = wml::script::compile("extern function f() {}\n/* never closed");
  ASSERT_FALSE(open.messages.empty());
  for (const auto& m : open.messages) EXPECT_EQ(m.line, 2u) << m.text;

  // Bytes that are no text come back as a clean message of one line.
  const wml::script::Compiled binary = wml::script::compile(std::string("extern function f() {\x01\xff\n}", 25));
  ASSERT_FALSE(binary.messages.empty());
  for (const auto& m : binary.messages) EXPECT_EQ(m.text.find_first_of("\x01\n\xff"), std::string::npos);

  const wml::script::Compiled huge = wml::script::compile(std::string(wml::script::kScriptBytes + 1, ' '));
  EXPECT_NE(huge.failure.find("larger than 1 MiB"), std::string::npos);
}

// Scripts made to hurt a compiler still get a verdict from the real one, in time.
TEST(ScriptCompile, HostileScriptsGetAVerdictFromTheRealCompiler) {
  const std::string many = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "extern function f" + std::to_string(i) + "(a) { return a; }\n";
    return s;
  }();
  const struct {
    const char* name;
    std::string source;
  } cases[] = {
      {"deep_parentheses",
       "extern function f() { return " + std::string(20000, '(') + "1" + std::string(20000, ')') + "; }"},
      {"deep_blocks", "extern function f() " + std::string(20000, '{') + std::string(20000, '}')},
      {"long_name", "extern function " + std::string(100000, 'a') + "() {}"},
      {"long_string", "extern function f() { return \"" + std::string(500000, 'x') + "\"; }"},
      {"many_functions", many},
      {"binary", std::string("\0\x01\xfe\xff\x80{(\"", 9)},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const wml::script::Compiled got = wml::script::compile(c.source);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.name;
    // A unit, a placed fault, or a failure said in words.
    EXPECT_TRUE(got.size || !got.messages.empty() || !got.failure.empty()) << c.name;
    for (const auto& m : got.messages) {
      EXPECT_LE(m.text.size(), 250u) << c.name;
      EXPECT_GE(m.line, 1u) << c.name;
    }
  }
}

// Whatever the program in wmlsc's place does, the caller gets a verdict in time,
// nothing is left running, and no file is left behind.
TEST(ScriptCompile, AHostileCompilerStillGivesAVerdict) {
  const PageDir dir;
  const auto stand_in = [&](const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    put(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0700);
    wml::script::Compiler c;
    c.program = path;
    c.time = std::chrono::milliseconds(1500);
    return c;
  };
  struct Case {
    std::string name, body;
    std::string failure;  // a part of it; empty: a verdict from messages
    std::vector<std::pair<unsigned, std::string>> messages;
  } cases[] = {
      {"hangs", "sleep 60", "took longer than 1500 ms", {}},
      {"hangs_in_a_child", "(exec sleep 60.4321) & wait", "took longer than 1500 ms", {}},
      {"floods", "yes 'script.wmls:1: no'", "", {}},
      {"spins", "while :; do :; done", "took longer", {}},
      {"forged_lines",
       "printf 'other.wmls:3: not ours\\nscript.wmls:x: no number\\nscript.wmls:99999999999: far\\n"
       "script.wmls:0: zero\\nscript.wmls:2: warning: mild\\nPANIC: gone\\n'; exit 1",
       "",
       {{2, "far"}, {1, "zero"}, {2, "mild"}}},
      {"silent_failure", "exit 3", "", {{1, "silent_failure rejected the script without a message (status 3)"}}},
      {"last_words", "echo 'Segmentation fault' >&2; exit 139", "", {{1, "Segmentation fault"}}},
      {"no_unit", "exit 0", "wrote no compiled unit", {}},
      {"killed", "kill -9 $$", "ended by signal 9", {}},
  };
  const std::string source = "extern function f() {}\nextern function g() {}\n";
  ::setenv("TMPDIR", dir.path().c_str(), 1);  // where each run's folder must be gone again
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const wml::script::Compiled got = wml::script::compile(source, stand_in(c.name, c.body));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    if (!c.failure.empty()) {
      EXPECT_NE(got.failure.find(c.failure), std::string::npos) << c.name << ": " << got.failure;
    } else if (c.name == "floods") {
      // Its messages are read only so far: a bounded list, or a failure for writing too much.
      EXPECT_LE(got.messages.size(), wml::script::Compiler{}.output / 14) << c.name;
    } else {
      EXPECT_TRUE(got.failure.empty()) << c.name << ": " << got.failure;
      ASSERT_EQ(got.messages.size(), c.messages.size()) << c.name;
      for (std::size_t i = 0; i < c.messages.size(); ++i) {
        EXPECT_EQ(got.messages[i].line, c.messages[i].first) << c.name;
        EXPECT_EQ(got.messages[i].text, c.messages[i].second) << c.name;
      }
    }
    EXPECT_FALSE(got.size) << c.name;
  }
  wml::script::Compiler missing;
  missing.program = dir / "no-such-compiler";
  EXPECT_NE(wml::script::compile(source, missing).failure.find("could not be run"), std::string::npos);
  // The child of "hangs_in_a_child" was ended with it.
  EXPECT_EQ(shell("pgrep -f '^sleep 60.4321$' || true"), "");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename().string().rfind("wmlsc-", 0), 0u) << entry.path();
  ::unsetenv("TMPDIR");
}

// The compiler runs with the caller's signal mask, and the caller keeps it.
TEST(ScriptCompile, TheCompilerAndTheCallerKeepTheCallersSignalMask) {
  const PageDir dir;
  wml::script::Compiler c;
  c.program = dir / "tells-its-mask";
  put(c.program, "#!/bin/sh\necho \"script.wmls:1: $(grep SigBlk /proc/$$/status)\"\nexit 1\n");
  ::chmod(c.program.c_str(), 0700);
  sigset_t usr1, before, after;
  ::sigemptyset(&usr1);
  ::sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
  const wml::script::Compiled got = wml::script::compile("extern function f() {}\n", c);
  ::pthread_sigmask(SIG_SETMASK, &before, &after);
  ASSERT_EQ(got.messages.size(), 1u) << got.failure;
  EXPECT_EQ(got.messages[0].text, "SigBlk: 0000000000000200");
  for (int s = 1; s < NSIG; ++s)
    EXPECT_EQ(::sigismember(&after, s) == 1, s == SIGUSR1 || ::sigismember(&before, s) == 1) << s;
}

// A deck's calls to scripts of its site: each fault is told at the link.
TEST(ScriptLinks, EachCallIsCheckedAgainstTheScriptsExternFunctions) {
  const PageDir dir;
  std::filesystem::create_directory(dir / "site");
  std::filesystem::create_directory(dir / "site/deck");
  put(dir / "site/calc.wmls", "extern function add(a, b) { return a + b; }\nfunction helper() { return 1; }\n");
  put(dir / "outside.wmls", "extern function add(a, b) { return a + b; }\n");
  struct Case {
    const char* href;
    const char* id;  // empty: no diagnostic
  } cases[] = {
      {"../calc.wmls#add(1,2)", ""},
      {"../calc.wmls#add($(x),'a,b')", ""},
      {"../CALC.WMLS#add(1,2)", "page-missing"},
      {"../calc.wmls#add(1)", "script-arity"},
      {"../calc.wmls#helper()", "script-function-not-extern"},
      {"../calc.wmls#sub(1,2)", "script-function-missing"},
      {"../calc.wmls#add", "script-call-invalid"},
      {"../calc.wmls", "script-call-invalid"},
      {"../none.wmls#add(1,2)", "page-missing"},
      {"../../outside.wmls#add(1,2)", "link-outside-root"},
  };
  for (const Case& c : cases) {
    const std::string deck = std::string(
                                 "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                                 "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
                                 "<wml><card id=\"a\"><p><setvar name=\"x\" value=\"1\"/>"
                                 "<a href=\"") +
                             c.href + "\">go</a></p></card></wml>\n";
    wml::deck::CheckOptions options;
    options.page_path = dir / "site/deck/d.wml";
    options.root = dir / "site";
    options.compile = false;
    std::string ids;
    for (const auto& d : wml::deck::check(deck, options).diagnostics)
      if (d.id != wml::deck::DiagId::ElementNotAllowed) ids += std::string(wml::deck::diag_name(d.id));
    EXPECT_EQ(ids, c.id) << c.href;
  }
}

// wmlconv --check finds scripts in a folder beside its decks, and reports each as
// the decks are reported, in text and in JSON.
TEST(ScriptCheck, WmlconvChecksTheScriptsOfAFolder) {
  const PageDir dir;
  put(dir / "calc.wmls", "extern function add(a, b) {\n  return a + b;\n}\n");
  put(dir / "broken.wmls", "extern function add(a, b) {\n  var r = a + ;\n}\n");
  put(dir / "notes.txt", "not a script");
  int status = 0;
  const std::string text = shell(std::string(WMLCONV) + " --check " + dir.path(), &status);
  EXPECT_EQ(status, 1);
  const std::string b = dir / "broken.wmls", c = dir / "calc.wmls";
  EXPECT_EQ(text, b + ":2:3: error: syntax error\n" + b + ": 1 error, 0 warnings\n" + c + ": 0 errors, 0 warnings, " +
                      std::to_string(*wml::script::compile("extern function add(a, b) {\n  return a + b;\n}\n").size) +
                      " bytes compiled\n");
  const std::string json = shell(std::string(WMLCONV) + " --check --format=json " + b, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(json, "{\"path\":\"" + b +
                      "\",\"line\":2,\"column\":3,\"byte_column\":3,\"display_column\":3,\"severity\":\"error\","
                      "\"id\":\"script-error\",\"message\":\"syntax "
                      "error\"}\n{\"path\":\"" +
                      b + "\",\"errors\":1,\"warnings\":0,\"compiled_size\":null}\n");
  EXPECT_EQ(shell(std::string(WMLCONV) + " --check " + c, &status).find("0 errors"), c.size() + 2);
  EXPECT_EQ(status, 0);
  // A pipe named like a script is refused, not waited on.
  const std::string pipe = dir / "pipe.wmls";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string refused = shell("timeout 20 " + std::string(WMLCONV) + " --check " + pipe, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(refused.rfind("wmlconv: " + pipe + ": ", 0), 0u) << refused;
}

// --to-wbxml of a script writes the unit the gateway's compiler makes of it, byte for
// byte what wmlsc run by hand writes beside it; one that does not compile gets its
// report and nothing is written.
TEST(ScriptCheck, ToWbxmlWritesTheCompiledUnit) {
  const PageDir dir;
  const std::string calc = dir / "calc.wmls", mine = dir / "mine.wmlsc";
  put(calc, "extern function add(a, b) {\n  return a + b;\n}\n");
  int status = 0;
  shell("cd " + dir.path() + " && " + WMLSC + " calc.wmls", &status);
  ASSERT_EQ(status, 0);
  const std::string theirs = pagetest::bytes_of(dir / "calc.wmlsc");
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(shell(std::string(WMLCONV) + " --to-wbxml -o " + mine + " " + calc, &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(pagetest::bytes_of(mine) == theirs);

  const std::string broken = dir / "broken.wmls";
  put(broken, "extern function add(a, b) {\n  var r = a + ;\n}\n");
  EXPECT_EQ(shell(std::string(WMLCONV) + " --to-wbxml -o " + mine + " " + broken, &status),
            broken + ":2:3: error: syntax error\n" + broken + ": 1 error, 0 warnings\nwmlconv: " + broken +
                ": not compiled\n");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(pagetest::bytes_of(mine) == theirs);
}

}  // namespace

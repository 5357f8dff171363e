/* The gateway's WML compiler as a child process: decks in on standard input, their
 * compiled form out on standard output, one after another, until standard input ends.
 *
 * Each request is a deck: its length as 4 bytes, least significant first, then its
 * bytes. Each answer is a status byte (0 compiled, 1 refused), a length of 4 bytes in
 * the same order, then the compiled bytes or the compiler's own words for the refusal:
 * the messages of the error lines it logged, joined by "; ".
 *
 * The compiler can crash or end the process on some decks; that is why it runs here
 * and not in the programs. The address space this process may take is its first
 * argument, in bytes. */

#define _GNU_SOURCE /* memfd_create */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "gwlib/gwlib.h"
/* after gwlib, which it needs */
#include "gw/wml_compiler.h"

/* Standard input is read as far as it goes at once, and the answers wait in a buffer
 * until the child would wait for more input: decks sent together are answered
 * together, with a wake-up of each side a batch, not a deck. */
static unsigned char input[1 << 16];
static size_t input_at, input_end;
static unsigned char* output;
static size_t output_used, output_size;

static int flush_output(void) {
  const unsigned char* at = output;
  while (output_used > 0) {
    ssize_t put = write(STDOUT_FILENO, at, output_used);
    if (put <= 0) return 0;
    at += put;
    output_used -= (size_t)put;
  }
  return 1;
}

static int read_all(unsigned char* buffer, size_t n) {
  while (n > 0) {
    if (input_at == input_end) {
      if (!flush_output()) return 0;
      ssize_t got = read(STDIN_FILENO, input, sizeof input);
      if (got <= 0) return 0;
      input_at = 0;
      input_end = (size_t)got;
    }
    size_t take = input_end - input_at < n ? input_end - input_at : n;
    memcpy(buffer, input + input_at, take);
    input_at += take;
    buffer += take;
    n -= take;
  }
  return 1;
}

static int write_all(const unsigned char* buffer, size_t n) {
  if (output_used + n > output_size) {
    if (!flush_output()) return 0;
    if (n > sizeof input) { /* a large answer goes out as it is */
      while (n > 0) {
        ssize_t put = write(STDOUT_FILENO, buffer, n);
        if (put <= 0) return 0;
        buffer += put;
        n -= (size_t)put;
      }
      return 1;
    }
    if (output_size < sizeof input) {
      output = gw_malloc(sizeof input);
      if (!output) return 0;
      output_size = sizeof input;
    }
  }
  memcpy(output + output_used, buffer, n);
  output_used += n;
  return 1;
}

static int answer(unsigned char status, const unsigned char* bytes, size_t n) {
  unsigned char head[5] = {status, (unsigned char)n, (unsigned char)(n >> 8), (unsigned char)(n >> 16),
                           (unsigned char)(n >> 24)};
  return write_all(head, sizeof head) && write_all(bytes, n);
}

/* The messages of the error lines logged into `log` since it was last emptied: what
 * follows "ERROR: " on each, joined by "; "; empty when there are none. */
static Octstr* logged_errors(int log) {
  Octstr* errors = octstr_create("");
  /* Nothing was written to it, most often: one call tells. */
  const off_t size = lseek(log, 0, SEEK_CUR);
  if (size == 0) return errors;
  if (size > 0 && size < (1 << 20)) {
    Octstr* text = octstr_create("");
    char buffer[4096];
    lseek(log, 0, SEEK_SET);
    for (ssize_t n; (n = read(log, buffer, sizeof buffer)) > 0;) octstr_append_data(text, buffer, (long)n);
    long at = 0;
    while (at < octstr_len(text)) {
      long end = octstr_search_char(text, '\n', at);
      if (end < 0) end = octstr_len(text);
      Octstr* line = octstr_copy(text, at, end - at);
      const long mark = octstr_search(line, octstr_imm("ERROR: "), 0);
      if (mark >= 0) {
        if (octstr_len(errors) > 0) octstr_append_cstr(errors, "; ");
        Octstr* message = octstr_copy(line, mark + 7, octstr_len(line) - mark - 7);
        octstr_strip_blanks(message);
        octstr_append(errors, message);
        octstr_destroy(message);
      }
      octstr_destroy(line);
      at = end + 1;
    }
    octstr_destroy(text);
  }
  if (ftruncate(log, 0) != 0) return errors;
  lseek(log, 0, SEEK_SET);
  return errors;
}

int main(int argc, char** argv) {
  if (argc == 2) {
    const rlim_t limit = (rlim_t)strtoull(argv[1], NULL, 10);
    const struct rlimit bound = {limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0) return 2;
  }
  /* Its log lines go to a file in memory, read for the error lines after a refusal. */
  const int log = memfd_create("wml-gateway-log", MFD_CLOEXEC);
  if (log < 0 || dup2(log, STDERR_FILENO) < 0) return 2;
  /* What gwlib_init() sets up, less its HTTP client: that is OpenSSL's set-up, most of
   * a start of 35 ms, and the compiler never uses it. */
  gw_init_mem();
  uuid_init();
  octstr_init();
  gwlib_protected_init();
  gwthread_init();
  log_init();
  socket_init();
  charset_init();
  cfg_init();
  log_set_output_level(GW_ERROR);
  wml_init(1); /* strict: no recovery from XML errors */
  for (;;) {
    unsigned char head[4];
    if (!read_all(head, sizeof head)) break;
    const size_t n = (size_t)head[0] | (size_t)head[1] << 8 | (size_t)head[2] << 16 | (size_t)head[3] << 24;
    unsigned char* deck = gw_malloc(n ? n : 1);
    if (!read_all(deck, n)) return 3;
    Octstr* text = octstr_create_from_data((char*)deck, (long)n);
    gw_free(deck);
    Octstr* binary = NULL;
    int ok;
    const int compiled = wml_compile(text, NULL, &binary, NULL) == 0 && binary;
    Octstr* errors = logged_errors(log);
    if (compiled) {
      ok = answer(0, (const unsigned char*)octstr_get_cstr(binary), (size_t)octstr_len(binary));
    } else {
      if (octstr_len(errors) == 0) octstr_append_cstr(errors, "the gateway's compiler refuses the deck");
      ok = answer(1, (const unsigned char*)octstr_get_cstr(errors), (size_t)octstr_len(errors));
    }
    octstr_destroy(errors);
    octstr_destroy(text);
    octstr_destroy(binary);
    if (!ok) break;
  }
  flush_output();
  wml_shutdown(); /* the rest ends with the process */
  return 0;
}

/* Stands in for the converter: records its arguments, each ended by a zero
 * byte, in the file PRAVIK_PROBE_OUT names (written beside it, then renamed,
 * so a reader never sees half of it). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  const char *out = getenv("PRAVIK_PROBE_OUT");
  if (out == NULL) return 2;
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.part", out);
  FILE *f = fopen(tmp, "wb");
  if (f == NULL) return 3;
  for (int i = 1; i < argc; i++) fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
  if (fclose(f) != 0) return 4;
  return rename(tmp, out) == 0 ? 0 : 5;
}

/* SPDX-License-Identifier: Apache-2.0 */
/* Preloaded into a run to make every write(2) on standard output take
 * nothing and report no error, as a broken device or filter can: the tool
 * must give up, not retry for ever. Other descriptors write as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>

ssize_t write(int fd, const void *data, size_t size) {
  static ssize_t (*real_write)(int, const void *, size_t);
  if (fd == STDOUT_FILENO) return 0;
  if (real_write == NULL)
    real_write = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  return real_write(fd, data, size);
}

/* SPDX-License-Identifier: Apache-2.0 */
/* Preloaded into a run to count its threads as the process ends: a
 * destructor, run by exit() after main, writes the number of entries of
 * /proc/self/task into the file THREADS_AT_EXIT names. */
#define _GNU_SOURCE
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((destructor)) static void count_threads_at_exit(void) {
  const char *path = getenv("THREADS_AT_EXIT");
  if (path == NULL) return;
  int threads = 0;
  DIR *tasks = opendir("/proc/self/task");
  if (tasks != NULL) {
    struct dirent *entry;
    while ((entry = readdir(tasks)) != NULL)
      if (entry->d_name[0] != '.') ++threads;
    closedir(tasks);
  }
  FILE *file = fopen(path, "w");
  if (file == NULL) return;
  fprintf(file, "%d\n", threads);
  fclose(file);
}

#include "host_reads.h"

#include <unistd.h>

#include <cstdio>

#include "host_placing.h"

bool HostData_CheckBaseFile(const std::string& dir) {
  if (dir.empty()) return true;  // no data folder named: the embedded sample's
  std::string why;
  const int fd = host_placing::ReadOpen_Fd((dir + "/globalimage_base.txt").c_str(), &why);
  if (fd >= 0) close(fd);
  if (why.empty()) return true;
  fprintf(stderr, "avmhost: %s\n", why.c_str());
  return false;
}

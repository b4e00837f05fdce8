// Path helpers of hdrtrace.  Sources may come from DOS-style trees, so the
// base name also splits at a backslash.
#include "buildtools/hdrtrace.h"

#include <cstring>

char *mapDelimiters(char *text)
{
  for (char *p = text; *p; ++p)
    if (*p == '\\')
      *p = '/';
  // The last colon counts, so "C:\a\b.h" gives "/a/b.h"; the result points into text.
  char *colon = strrchr(text, ':');
  return colon ? colon + 1 : text;
}

std::string mapExtension(const std::string &path)
{
  // A dot in a directory name counts too: "a.d/x" yields ".d/x", which matches neither extension,
  // so the path comes back unchanged.
  size_t dot = path.rfind('.');
  if (dot == std::string::npos)
    return path;
  std::string ext = path.substr(dot);
  if (ext == ".c" || ext == ".cpp")
    return path.substr(0, dot) + "$(BLD_OBJ)";
  return path;
}

const char *kplGetBaseName(const char *path)
{
  const char *sep = strrchr(path, '/');
  if (!sep)
    sep = strrchr(path, '\\');
  if (!sep)
    return path;
  if (sep == path && sep[1] == '\0')
    return path;
  return sep + 1;
}

int kplGetDirName(char *buffer, size_t size, const char *path)
{
  const char *sep = strrchr(path, '/');
  const char *text;
  size_t len;
  if (!sep) {
    text = "";
    len = 0;
  } else if (sep == path) {
    // "/" gives "." and "/a" gives "/", one character either way.
    text = path[1] == '\0' ? "." : "/";
    len = 1;
  } else {
    text = path;
    len = static_cast<size_t>(sep - path);
  }
  if (len + 1 > size)
    return -1;
  // buffer may overlap path, hence memmove.
  memmove(buffer, text, len);
  buffer[len] = '\0';
  return 0;
}

int depSort(const void *a, const void *b)
{
  // qsort passes pointers to the elements, so each argument is a char**.
  return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

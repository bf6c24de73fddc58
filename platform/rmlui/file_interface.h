#pragma once
// How RmlUi opens documents, style sheets, images and fonts.

#include "platform/rmlui/types.h"

namespace Rml {

class FileInterface {
 public:
  FileInterface();
  FileInterface(const FileInterface&) = delete;
  FileInterface& operator=(const FileInterface&) = delete;

  virtual ~FileInterface();
  // 0 = could not open.
  virtual FileHandle Open(const String& path) = 0;
  virtual void Close(FileHandle file) = 0;
  virtual size_t Read(void* buffer, size_t size, FileHandle file) = 0;
  // origin: SEEK_SET, SEEK_CUR or SEEK_END.
  virtual bool Seek(FileHandle file, long offset, int origin) = 0;
  virtual size_t Tell(FileHandle file) = 0;
  // The default seeks to the end and back.
  virtual size_t Length(FileHandle file);
  // The default opens, reads the length and closes.
  virtual bool LoadFile(const String& path, String& out_data);
};

}  // namespace Rml

/*
 * Receives one file at a time from the viewer into a private ".part" file. begin checks the
 * announced size, makes the folder and picks a free name. piece appends and acknowledges the
 * running total, and end renames the file once its size matches. current_ holds the only transfer;
 * drop and every failure path close and delete the ".part", and each outcome gets a "file" reply.
 */
#include "agent/file_receiver.h"

#include <cstdio>
#include <filesystem>

#include "agent/file.h"
#include "util/paths.h"

namespace brevanta {

namespace {

namespace fs = std::filesystem;

constexpr const char* errBusy = "Já há um arquivo sendo recebido.";
constexpr const char* errFolder = "Não foi possível criar a pasta de recebidos.";
constexpr const char* errCreate = "Não foi possível gravar o arquivo.";
constexpr const char* errOverrun = "O arquivo veio maior que o anunciado e foi descartado.";
constexpr const char* errWrite = "Falta espaço ou permissão para gravar o arquivo.";
constexpr const char* errIncomplete = "O arquivo chegou incompleto e foi descartado.";

std::string baseName(const std::string& path) { return util::pathText(util::fsPath(path).filename()); }
std::string folderOf(const std::string& path) { return util::pathText(util::fsPath(path).parent_path()); }

// Errors are ignored here: the removal is a best effort.
void removePart(const std::string& path) {
  std::error_code ec;
  fs::remove(util::fsPath(path), ec);
}

wire::Message fileError(const char* text) {
  wire::Message m;
  m.Action = "error";
  m.Error = text;
  return m;
}

}  // namespace

void FileReceiver::control(const wire::Message& m) {
  if (m.Action == "begin") begin(m);
  else if (m.Action == "end") end();
  else if (m.Action == "cancel") drop();
}

void FileReceiver::reply(wire::Message m) {
  m.Type = "file";
  sender_.sendMessage(m);  // a viewer that is gone needs no answer
}

void FileReceiver::begin(const wire::Message& m) {
  if (current_) return reply(fileError(errBusy));
  // A negative size reads as a huge one.
  if (static_cast<std::uint64_t>(m.Size) > static_cast<std::uint64_t>(maxFileSize)) return reply(fileError(textTooLarge));
  auto dir = folder_();
  if (!dir || platform::makePrivateDirs(*dir)) return reply(fileError(errFolder));
  // The name is made safe first and then unique in the folder, so a second "a.txt" becomes "a
  // (2).txt".
  auto target = uniquePath(*dir, safeFileName(m.Name));
  if (!target) return reply(fileError(errCreate));
  auto f = platform::createPrivateFile(*target + ".part");
  if (!f) return reply(fileError(errCreate));
  current_ = Incoming{std::move(*f), *target + ".part", *target, m.Size, 0};
  wire::Message ready;
  ready.Action = "ready";
  // The viewer is told the name actually chosen, which can differ from the one it sent.
  ready.Name = baseName(*target);
  reply(ready);
}

void FileReceiver::piece(std::span<const std::uint8_t> data) {
  if (!current_) return;
  const auto len = static_cast<std::int64_t>(data.size());
  // Checked before writing, so nothing past the announced size reaches the disk. Example: size 10,
  // got 8 and a 4-byte piece give 12 > 10, so the transfer is dropped.
  if (current_->got + len > current_->size) {
    drop();
    return reply(fileError(errOverrun));
  }
  if (std::fwrite(data.data(), 1, data.size(), current_->file.get()) != data.size()) {
    drop();
    return reply(fileError(errWrite));
  }
  current_->got += len;
  wire::Message ack;
  ack.Action = "ack";
  ack.Size = current_->got;
  reply(ack);
}

void FileReceiver::end() {
  if (!current_) return;
  // current_ is cleared before any check, so every return below leaves no transfer open.
  Incoming cur = std::move(*current_);
  current_.reset();
  // release hands the FILE to fclose so the handle does not close it a second time; a failed close
  // counts as an incomplete file.
  bool closed = std::fclose(cur.file.release()) == 0;
  std::error_code ec;
  if (closed && cur.got == cur.size) fs::rename(util::fsPath(cur.partPath), util::fsPath(cur.finalPath), ec);
  if (!closed || cur.got != cur.size || ec) {
    removePart(cur.partPath);
    return reply(fileError(errIncomplete));
  }
  wire::Message done;
  done.Action = "done";
  done.Name = baseName(cur.finalPath);
  done.Text = folderOf(cur.finalPath);
  done.Size = cur.size;
  received_(done.Name);
  reply(done);
}

void FileReceiver::drop() {
  if (!current_) return;
  current_->file.reset();
  removePart(current_->partPath);
  current_.reset();
}

}  // namespace brevanta

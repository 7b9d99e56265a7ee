// Installs the QOV Helper companion into the shell's helper folder.
//
//   node helper-bootstrap.mjs <helper folder> <package URL>
//
// Downloads the package (a .tgz whose entries are relative to the helper folder,
// among them "helper/index.mjs") over HTTPS, unpacks it into a staging folder
// inside the helper folder, and only when every entry is in place moves the
// package's top-level entries over the older ones. Files of the helper folder that
// the package does not name (the companion's own data) are left alone.
//
// Standard output: one progress line per step. On failure: one line with the
// reason on standard error, exit status 1, the older install untouched and nothing
// of the new package left behind.
//
// Built on Node.js alone: the shell ships this file and runs it with whichever
// Node.js it finds, so it cannot rely on npm packages.

import fs from "node:fs";
import fsp from "node:fs/promises";
import https from "node:https";
import path from "node:path";
import stream from "node:stream";
import tls from "node:tls";
import zlib from "node:zlib";

const MiB = 1024 * 1024;
// Far above any real companion package; they bound what a broken or hostile server
// can make us write to the user's disk.
const MAX_DOWNLOAD_BYTES = 1024 * MiB;
const MAX_UNPACKED_BYTES = 4096 * MiB;
const MAX_META_BYTES = 1 * MiB; // one pax header or GNU long name
const MAX_TRAILING_BYTES = 16 * MiB; // padding after the archive's end marker
const IDLE_TIMEOUT_MS = 60_000;
// A server that trickles (a byte now and then restarts the idle timeout) must not
// hold the install, which blocks every other install, for ever: the download fails
// when less than this arrives in one window, and in any case at the deadline.
const LOW_SPEED_BYTES = 1024;
const LOW_SPEED_WINDOW_MS = 30_000;
const DOWNLOAD_DEADLINE_MS = 30 * 60_000;
// Far above any real companion package; it bounds how many files and folders a
// small package can make us create.
const MAX_ENTRIES = 10_000;
const MAX_HEADERS = 2 * MAX_ENTRIES; // entries and their pax or long-name headers
const MAX_LINK_DEPTH = 40;
const ENTRY_FILE = ["helper", "index.mjs"];
const STAGING_PREFIX = ".install-";

// A failure whose message is the line the user sees.
class Failure extends Error {}

const say = (line) => process.stdout.write(`${line}\n`);

// The umask as the system reports it; process.umask() without an argument is
// deprecated, as it has to set the mask to read it.
function currentUmask() {
  try {
    const match = /^Umask:\s*([0-7]+)$/m.exec(fs.readFileSync("/proc/self/status", "utf8"));
    if (match) return parseInt(match[1], 8);
  } catch {
    // no /proc: ask Node
  }
  return process.umask();
}

// Bits that no entry gets: those of the user's umask (which chmod would otherwise
// bypass) and, whatever the umask, write access for the group and others, since
// the companion's files are run by the user.
const NO_MODE_BITS = currentUmask() | 0o022;
// The shell may stop reading our output; the install goes on regardless.
process.stdout.on("error", () => {});
process.stderr.on("error", () => {});

// ---------------------------------------------------------------------------
// Trusted certificates: Node's bundled roots, the system's bundle and
// NODE_EXTRA_CA_CERTS. Passing `ca` replaces Node's default store, which is the
// only place NODE_EXTRA_CA_CERTS would otherwise be applied, so it is read here.

const SYSTEM_BUNDLES = [
  "/etc/ssl/certs/ca-certificates.crt", // Debian, Ubuntu, Arch
  "/etc/pki/tls/certs/ca-bundle.crt", // Fedora, RHEL
  "/etc/ssl/ca-bundle.pem", // openSUSE
  "/etc/ssl/cert.pem", // Alpine
];

function pemCertificates(file) {
  try {
    const text = fs.readFileSync(file, "utf8");
    return text.match(/-----BEGIN CERTIFICATE-----[\s\S]+?-----END CERTIFICATE-----/g) ?? [];
  } catch {
    return []; // an unreadable file adds nothing, as Node itself treats it
  }
}

function trustedCertificates() {
  const certs = [...tls.rootCertificates];
  const systemFile = process.env.SSL_CERT_FILE || SYSTEM_BUNDLES.find((f) => fs.existsSync(f));
  if (systemFile) certs.push(...pemCertificates(systemFile));
  if (process.env.NODE_EXTRA_CA_CERTS) certs.push(...pemCertificates(process.env.NODE_EXTRA_CA_CERTS));
  return certs;
}

// ---------------------------------------------------------------------------
// Download

function packageUrl(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Failure(`Địa chỉ gói không hợp lệ: ${text}`);
  }
  if (url.protocol !== "https:") throw new Failure(`Gói chỉ được tải qua https: ${text}`);
  return url;
}

function download(url, file) {
  // Set when a limit of ours ends the download: it is the reason given, whatever
  // error the torn-down streams report after it.
  let stopped = null;
  let request = null;
  let response = null;
  const stop = (failure) => {
    stopped ??= failure;
    response?.destroy(failure);
    request?.destroy(failure);
  };
  let received = 0;
  let windowStart = 0;
  const slow = setInterval(() => {
    if (received - windowStart < LOW_SPEED_BYTES)
      stop(new Failure(`Tải gói thất bại: tải quá chậm (dưới ${LOW_SPEED_BYTES / 1024} KB trong ${LOW_SPEED_WINDOW_MS / 1000} giây)`));
    windowStart = received;
  }, LOW_SPEED_WINDOW_MS);
  const deadline = setTimeout(
    () => stop(new Failure(`Tải gói thất bại: chưa tải xong sau ${DOWNLOAD_DEADLINE_MS / 60_000} phút`)),
    DOWNLOAD_DEADLINE_MS,
  );
  return new Promise((resolve, reject) => {
    const fail = (error) => reject(stopped ?? error);
    request = https.get(url, { ca: trustedCertificates(), timeout: IDLE_TIMEOUT_MS }, (answer) => {
      response = answer;
      const status = response.statusCode ?? 0;
      if (status < 200 || status > 299) {
        response.resume();
        fail(new Failure(`Tải gói thất bại: máy chủ trả về HTTP ${status}`));
        return;
      }
      const declared = Number(response.headers["content-length"] ?? NaN);
      if (declared > MAX_DOWNLOAD_BYTES) {
        request.destroy(new Failure("Gói quá lớn"));
        return;
      }
      const limit = new stream.Transform({
        transform(chunk, _encoding, done) {
          received += chunk.length;
          done(received > MAX_DOWNLOAD_BYTES ? new Failure("Gói quá lớn") : null, chunk);
        },
      });
      stream.pipeline(response, limit, fs.createWriteStream(file, { flags: "wx", mode: 0o600 }), (error) => {
        if (stopped) fail(stopped);
        else if (error) fail(error);
        else if (!response.complete || (Number.isFinite(declared) && received !== declared))
          fail(new Failure("Tải gói thất bại: kết nối bị ngắt giữa chừng"));
        else resolve(received);
      });
    });
    request.on("timeout", () =>
      request.destroy(new Failure(`Tải gói thất bại: máy chủ không trả lời trong ${IDLE_TIMEOUT_MS / 1000} giây`)),
    );
    request.on("error", fail);
  })
    .catch((error) => {
      if (error instanceof Failure) throw error;
      if (error?.code === "ECONNRESET" || error?.code === "ERR_STREAM_PREMATURE_CLOSE")
        throw new Failure("Tải gói thất bại: kết nối bị ngắt giữa chừng");
      throw new Failure(`Tải gói thất bại: ${error?.message ?? error}`);
    })
    .finally(() => {
      clearInterval(slow);
      clearTimeout(deadline);
    });
}

function sizeText(bytes) {
  if (bytes >= MiB) return `${(bytes / MiB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

// ---------------------------------------------------------------------------
// Reading the archive: a gzip stream (node:zlib) holding a ustar archive with pax
// and GNU long-name extensions.

const corrupt = (detail) => new Failure(`Gói bị hỏng: ${detail}`);
const tooManyEntries = () => new Failure(`Gói có quá nhiều mục (hơn ${MAX_ENTRIES})`);

// Pulls exact byte counts out of an async stream of buffers.
class ByteReader {
  constructor(source) {
    this.iterator = source[Symbol.asyncIterator]();
    this.chunks = [];
    this.length = 0;
    this.ended = false;
  }

  async fill(count) {
    while (this.length < count && !this.ended) {
      let next;
      try {
        next = await this.iterator.next();
      } catch (error) {
        throw corrupt(error?.message ?? String(error));
      }
      if (next.done) this.ended = true;
      else if (next.value.length > 0) {
        this.chunks.push(next.value);
        this.length += next.value.length;
      }
    }
    return this.length >= count;
  }

  // Up to `count` bytes that are already buffered or arrive next.
  async some(count) {
    if (this.length === 0) await this.fill(1);
    if (this.length === 0) return null;
    const first = this.chunks[0];
    if (first.length <= count) {
      this.chunks.shift();
      this.length -= first.length;
      return first;
    }
    this.chunks[0] = first.subarray(count);
    this.length -= count;
    return first.subarray(0, count);
  }

  // Exactly `count` bytes; a stream that ends first is a truncated archive.
  async exact(count) {
    if (!(await this.fill(count))) throw corrupt("tệp nén bị cắt cụt");
    const parts = [];
    let missing = count;
    while (missing > 0) {
      const part = await this.some(missing);
      parts.push(part);
      missing -= part.length;
    }
    return parts.length === 1 ? parts[0] : Buffer.concat(parts, count);
  }

  // Reads and drops the rest of the stream, so that gzip checks its trailer.
  async drain(limit) {
    let total = 0;
    for (let part = await this.some(64 * 1024); part !== null; part = await this.some(64 * 1024)) {
      total += part.length;
      if (total > limit) throw corrupt("dữ liệu thừa sau cuối gói");
    }
  }
}

function cString(block, offset, length) {
  const field = block.subarray(offset, offset + length);
  const end = field.indexOf(0);
  return (end === -1 ? field : field.subarray(0, end)).toString("utf8");
}

function number(block, offset, length) {
  const field = block.subarray(offset, offset + length);
  if (field[0] & 0x80) {
    // base-256: big-endian two's complement with the top bit as a marker
    if (field[0] & 0x40) throw corrupt("kích thước âm");
    let value = BigInt(field[0] & 0x3f);
    for (const byte of field.subarray(1)) value = (value << 8n) | BigInt(byte);
    if (value > BigInt(Number.MAX_SAFE_INTEGER)) throw corrupt("kích thước quá lớn");
    return Number(value);
  }
  const text = field.toString("latin1").replace(/[\0 ]+$/, "").replace(/^ +/, "");
  if (text === "") return 0;
  if (!/^[0-7]+$/.test(text)) throw corrupt("trường số không hợp lệ");
  return parseInt(text, 8);
}

function checksumOk(block) {
  const stored = number(block, 148, 8);
  let sum = 0;
  for (let i = 0; i < 512; i += 1) sum += i >= 148 && i < 156 ? 0x20 : block[i];
  return sum === stored;
}

// Pax records: "<length> <key>=<value>\n", the length counting the whole record.
function paxRecords(data) {
  const records = {};
  let at = 0;
  while (at < data.length) {
    const space = data.indexOf(0x20, at);
    if (space === -1) throw corrupt("phần mở rộng pax không hợp lệ");
    const length = Number(data.subarray(at, space).toString("latin1"));
    if (!Number.isInteger(length) || length <= space - at || at + length > data.length)
      throw corrupt("phần mở rộng pax không hợp lệ");
    const record = data.subarray(space + 1, at + length - 1).toString("utf8");
    const equals = record.indexOf("=");
    if (equals === -1 || data[at + length - 1] !== 0x0a) throw corrupt("phần mở rộng pax không hợp lệ");
    records[record.slice(0, equals)] = record.slice(equals + 1);
    at += length;
  }
  return records;
}

// Yields {type, name, linkname, mode, size, body} for each entry; `body` must be
// read (or skipped) before the next entry is asked for.
async function* tarEntries(reader) {
  let pax = {};
  let longName = null;
  let longLink = null;
  let headers = 0;
  for (;;) {
    if (!(await reader.fill(512))) {
      if (reader.length === 0) return; // ended on an entry boundary without the end marker
      throw corrupt("tệp nén bị cắt cụt");
    }
    const header = await reader.exact(512);
    if (header.every((byte) => byte === 0)) return;
    if (!checksumOk(header)) throw corrupt("sai tổng kiểm tra của mục");
    if (++headers > MAX_HEADERS) throw tooManyEntries();

    const typeByte = header[156];
    const type = typeByte === 0 ? "0" : String.fromCharCode(typeByte);
    let size = number(header, 124, 12);
    const padding = (512 - (size % 512)) % 512;

    if (type === "x" || type === "g" || type === "L" || type === "K") {
      if (size > MAX_META_BYTES) throw corrupt("phần đầu mục quá lớn");
      const data = (await reader.exact(size + padding)).subarray(0, size);
      if (type === "x") pax = { ...pax, ...paxRecords(data) };
      else if (type === "L") longName = cString(data, 0, data.length);
      else if (type === "K") longLink = cString(data, 0, data.length);
      continue; // global pax records carry nothing this installer uses
    }

    const ustar = header.subarray(257, 262).toString("latin1") === "ustar";
    const prefix = ustar ? cString(header, 345, 155) : "";
    const shortName = cString(header, 0, 100);
    const name = pax.path ?? longName ?? (prefix ? `${prefix}/${shortName}` : shortName);
    const linkname = pax.linkpath ?? longLink ?? cString(header, 157, 100);
    if (pax.size !== undefined) {
      if (!/^[0-9]+$/.test(pax.size)) throw corrupt("kích thước pax không hợp lệ");
      size = Number(pax.size);
    }
    pax = {};
    longName = null;
    longLink = null;

    const entry = { type, name, linkname, mode: number(header, 100, 8), size, consumed: false };
    const bodySize = type === "0" || type === "7" ? size : type === "1" || type === "2" || type === "5" ? 0 : size;
    entry.body = async function* body() {
      let left = bodySize;
      while (left > 0) {
        const part = await reader.some(left);
        if (part === null) throw corrupt("tệp nén bị cắt cụt");
        left -= part.length;
        yield part;
      }
      const pad = (512 - (bodySize % 512)) % 512;
      if (pad > 0) await reader.exact(pad);
      entry.consumed = true;
    };
    yield entry;
    if (!entry.consumed) for await (const _ of entry.body()) void _;
  }
}

// ---------------------------------------------------------------------------
// Placing entries inside the staging folder. Every name is checked before anything
// is written: no absolute names, no "..", no entry written through a symbolic link,
// no link whose target lies outside the folder.

const unsafe = (name, reason) => new Failure(`Gói có mục không an toàn: ${name} (${reason})`);

function entryParts(name) {
  if (name.includes("\0")) throw unsafe(name, "tên có ký tự NUL");
  if (name.startsWith("/")) throw unsafe(name, "đường dẫn tuyệt đối");
  const parts = name.split("/").filter((part) => part !== "" && part !== ".");
  if (parts.includes("..")) throw unsafe(name, "có thành phần ..");
  return parts;
}

// The target of a link named by `parts`, resolved by its text alone from the
// link's folder; null when it leaves the staging folder.
function lexicalTarget(fromDir, target) {
  const stack = [...fromDir];
  for (const part of target.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (stack.length === 0) return null;
      stack.pop();
    } else stack.push(part);
  }
  return stack;
}

async function lstatOrNull(file) {
  try {
    return await fsp.lstat(file);
  } catch (error) {
    if (error.code === "ENOENT") return null;
    throw error;
  }
}

class Extractor {
  constructor(root) {
    this.root = root;
    this.symlinks = []; // parts of every symbolic link made, checked once all are in place
    this.unpacked = 0;
  }

  at(parts) {
    return path.join(this.root, ...parts);
  }

  // Makes the folders above an entry; none of them may be a symbolic link.
  async parents(name, parts) {
    for (let i = 1; i < parts.length; i += 1) {
      const dir = this.at(parts.slice(0, i));
      const stat = await lstatOrNull(dir);
      if (stat === null) await fsp.mkdir(dir, { mode: 0o755 & ~NO_MODE_BITS });
      else if (stat.isSymbolicLink()) throw unsafe(name, "nằm sau một liên kết");
      else if (!stat.isDirectory()) throw corrupt(`${name} nằm dưới một tệp`);
    }
  }

  // Clears the place of an entry that an earlier one of the same name took.
  async clear(file, keepDirectory) {
    const stat = await lstatOrNull(file);
    if (stat === null) return;
    if (keepDirectory && stat.isDirectory()) return;
    await fsp.rm(file, { recursive: true, force: true });
  }

  async place(entry) {
    const parts = entryParts(entry.name);
    if (parts.length === 0) return; // the archive's own "./"
    await this.parents(entry.name, parts);
    const file = this.at(parts);
    switch (entry.type) {
      case "5": {
        await this.clear(file, true);
        if ((await lstatOrNull(file)) === null) await fsp.mkdir(file, { mode: 0o700 });
        await fsp.chmod(file, ((entry.mode & 0o777) | 0o700) & ~NO_MODE_BITS);
        return;
      }
      case "0":
      case "7": {
        this.unpacked += entry.size;
        if (this.unpacked > MAX_UNPACKED_BYTES) throw corrupt("nội dung giải nén quá lớn");
        await this.clear(file, false);
        // "wx" creates the file and never follows a link left in its place.
        const handle = await fsp.open(file, "wx", entry.mode & 0o777 & ~NO_MODE_BITS);
        try {
          for await (const part of entry.body()) await handle.write(part);
        } finally {
          await handle.close();
        }
        return;
      }
      case "2": {
        if (entry.linkname === "" || entry.linkname.startsWith("/"))
          throw unsafe(entry.name, "liên kết trỏ ra ngoài thư mục");
        if (lexicalTarget(parts.slice(0, -1), entry.linkname) === null)
          throw unsafe(entry.name, "liên kết trỏ ra ngoài thư mục");
        await this.clear(file, false);
        await fsp.symlink(entry.linkname, file);
        this.symlinks.push(parts);
        return;
      }
      case "1": {
        // A hard link names another entry of the archive by its path.
        let target;
        try {
          target = entryParts(entry.linkname);
        } catch {
          throw unsafe(entry.name, "liên kết cứng trỏ ra ngoài thư mục");
        }
        if (target.length === 0) throw unsafe(entry.name, "liên kết cứng trỏ ra ngoài thư mục");
        // Its target must be a file already unpacked, reached without any link.
        for (let i = 1; i <= target.length; i += 1) {
          const stat = await lstatOrNull(this.at(target.slice(0, i)));
          if (stat === null || stat.isSymbolicLink() || (i === target.length && !stat.isFile()))
            throw unsafe(entry.name, "liên kết cứng trỏ ra ngoài thư mục");
        }
        await this.clear(file, false);
        await fsp.link(this.at(target), file);
        return;
      }
      default:
        throw unsafe(entry.name, "loại mục không hỗ trợ");
    }
  }

  // Follows a path inside the staging folder as the system would, link by link;
  // the folder reached as parts, or null when any step leaves the staging folder.
  async resolve(startDir, target, depth) {
    if (depth > MAX_LINK_DEPTH || target.startsWith("/")) return null;
    const stack = [...startDir];
    for (const part of target.split("/")) {
      if (part === "" || part === ".") continue;
      if (part === "..") {
        if (stack.length === 0) return null;
        stack.pop();
        continue;
      }
      const stat = await lstatOrNull(this.at([...stack, part]));
      if (stat?.isSymbolicLink()) {
        const resolved = await this.resolve(stack, await fsp.readlink(this.at([...stack, part])), depth + 1);
        if (resolved === null) return null;
        stack.splice(0, stack.length, ...resolved);
      } else stack.push(part);
    }
    return stack;
  }

  // Links may point at links made later in the archive; only now can a chain that
  // climbs out of the folder be seen.
  async checkLinks() {
    for (const parts of this.symlinks) {
      const stat = await lstatOrNull(this.at(parts));
      if (!stat?.isSymbolicLink()) continue; // replaced by a later entry
      const target = await fsp.readlink(this.at(parts));
      if ((await this.resolve(parts.slice(0, -1), target, 0)) === null)
        throw unsafe(parts.join("/"), "liên kết trỏ ra ngoài thư mục");
    }
  }
}

async function unpack(archive, destination) {
  const gunzip = stream.pipeline(fs.createReadStream(archive), zlib.createGunzip(), () => {});
  const reader = new ByteReader(gunzip);
  const extractor = new Extractor(destination);
  let entries = 0;
  for await (const entry of tarEntries(reader)) {
    if (++entries > MAX_ENTRIES) throw tooManyEntries();
    await extractor.place(entry);
  }
  await reader.drain(MAX_TRAILING_BYTES);
  if (entries === 0) throw corrupt("gói trống");
  await extractor.checkLinks();
  const entry = path.join(destination, ...ENTRY_FILE);
  try {
    await fsp.stat(entry);
  } catch {
    throw new Failure(`Gói không có ${ENTRY_FILE.join("/")}`);
  }
}

// ---------------------------------------------------------------------------
// Putting the new install in place: each top-level entry of the package replaces
// the entry of the same name; the folder "helper" (with the entry file) goes last,
// so that the companion counts as installed only once the rest is there. A failed
// move puts back what was moved.

async function replace(root, unpacked, aside) {
  const names = (await fsp.readdir(unpacked)).sort((a, b) => (a === ENTRY_FILE[0]) - (b === ENTRY_FILE[0]));
  await fsp.mkdir(aside, { mode: 0o700 });
  const done = [];
  try {
    for (const name of names) {
      const current = path.join(root, name);
      const hadOld = (await lstatOrNull(current)) !== null;
      if (hadOld) await fsp.rename(current, path.join(aside, name));
      done.push({ name, hadOld });
      await fsp.rename(path.join(unpacked, name), current);
      done[done.length - 1].placed = true;
    }
  } catch (error) {
    for (const { name, hadOld, placed } of done.reverse()) {
      try {
        if (placed) await fsp.rename(path.join(root, name), path.join(unpacked, name));
        if (hadOld) await fsp.rename(path.join(aside, name), path.join(root, name));
      } catch {
        // keep putting back the others
      }
    }
    throw error;
  }
}

// ---------------------------------------------------------------------------

async function removeStaleStaging(root) {
  for (const name of await fsp.readdir(root)) {
    if (name.startsWith(STAGING_PREFIX)) await fsp.rm(path.join(root, name), { recursive: true, force: true });
  }
}

function writeFailure(root, error) {
  return new Failure(`Không ghi được vào ${root}: ${error?.message ?? error}`);
}

async function install(root, urlText) {
  const url = packageUrl(urlText);
  try {
    await fsp.mkdir(root, { recursive: true, mode: 0o755 & ~NO_MODE_BITS });
    await removeStaleStaging(root);
  } catch (error) {
    throw writeFailure(root, error);
  }
  let staging;
  try {
    staging = await fsp.mkdtemp(path.join(root, STAGING_PREFIX));
  } catch (error) {
    throw writeFailure(root, error);
  }
  try {
    const archive = path.join(staging, "package.tgz");
    const unpacked = path.join(staging, "files");
    say("Đang tải gói QOV Helper…");
    const bytes = await download(url, archive);
    say(`Đã tải gói (${sizeText(bytes)})`);

    say("Đang giải nén…");
    await fsp.mkdir(unpacked, { mode: 0o700 });
    await unpack(archive, unpacked);

    say("Đang đặt QOV Helper vào thư mục của app…");
    await replace(root, unpacked, path.join(staging, "old"));
  } catch (error) {
    if (error instanceof Failure) throw error;
    throw writeFailure(root, error);
  } finally {
    await fsp.rm(staging, { recursive: true, force: true }).catch(() => {});
  }
  say("Đã cài QOV Helper");
}

async function main() {
  const [root, url] = process.argv.slice(2);
  if (!root || !url) throw new Failure("Cách dùng: node helper-bootstrap.mjs <thư mục QOV Helper> <địa chỉ gói>");
  await install(path.resolve(root), url);
}

main().then(
  () => {
    process.exitCode = 0;
  },
  (error) => {
    const reason = error instanceof Failure ? error.message : `Lỗi không lường trước: ${error?.stack ?? error}`;
    process.stderr.write(`${reason.replace(/\s*[\r\n]+\s*/g, " ").trim()}\n`);
    process.exitCode = 1;
  },
);

// The journal's files through the platform's fault seam: SQLite's own unix
// file layer does the work, and a write that the seam fails comes back to
// SQLite as a full disk (112) or an I/O error, just as the disk itself would
// report it. So a test reaches a full disk under a sale without filling one.
//
// The layer is registered once, under its own name, and named by each open
// of the journal; every other SQLite file of the process keeps the default.
#include "journal/journal_vfs.h"

#include <sqlite3.h>

#include "platform/seam.h"

namespace {

// Our file record, with the unix layer's own right behind it.
struct vfs_file {
    sqlite3_file base;
    sqlite3_file *real;
};

sqlite3_vfs *real_vfs = nullptr;

sqlite3_file *real_of(sqlite3_file *file) {
    return reinterpret_cast<vfs_file *>(file)->real;
}

int refused_write() {
    DWORD err = 0;
    if (!platform_write_fails(&err))
        return SQLITE_OK;
    return err == ERROR_DISK_FULL ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

int file_close(sqlite3_file *f) {
    return real_of(f)->pMethods->xClose(real_of(f));
}
int file_read(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset) {
    return real_of(f)->pMethods->xRead(real_of(f), buffer, amount, offset);
}
int file_write(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset) {
    int refused = refused_write();
    if (refused != SQLITE_OK)
        return refused;
    return real_of(f)->pMethods->xWrite(real_of(f), buffer, amount, offset);
}
int file_truncate(sqlite3_file *f, sqlite3_int64 size) {
    int refused = refused_write();
    if (refused != SQLITE_OK)
        return refused;
    return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int file_sync(sqlite3_file *f, int flags) {
    return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int file_size(sqlite3_file *f, sqlite3_int64 *size) {
    return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int file_lock(sqlite3_file *f, int level) {
    return real_of(f)->pMethods->xLock(real_of(f), level);
}
int file_unlock(sqlite3_file *f, int level) {
    return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int file_reserved(sqlite3_file *f, int *out) {
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int file_control(sqlite3_file *f, int op, void *arg) {
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int file_sector_size(sqlite3_file *f) {
    return real_of(f)->pMethods->xSectorSize(real_of(f));
}
int file_characteristics(sqlite3_file *f) {
    return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
// The write-ahead log's shared memory is mapped, never written through
// xWrite: it passes as it is.
int file_shm_map(sqlite3_file *f, int region, int size, int extend, void volatile **out) {
    return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int file_shm_lock(sqlite3_file *f, int offset, int n, int flags) {
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void file_shm_barrier(sqlite3_file *f) {
    real_of(f)->pMethods->xShmBarrier(real_of(f));
}
int file_shm_unmap(sqlite3_file *f, int remove) {
    return real_of(f)->pMethods->xShmUnmap(real_of(f), remove);
}

// Version 2: the shared memory the log needs, without memory-mapped reads
// (the journal does not ask for them).
constexpr sqlite3_io_methods METHODS = {
    2,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_reserved,
    file_control,
    file_sector_size,
    file_characteristics,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    nullptr,
    nullptr,
};

int vfs_open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *out_flags) {
    auto *ours = reinterpret_cast<vfs_file *>(file);
    ours->real = reinterpret_cast<sqlite3_file *>(ours + 1);
    int rc = real_vfs->xOpen(real_vfs, name, ours->real, flags, out_flags);
    // SQLite closes only a file whose methods are set.
    file->pMethods = ours->real->pMethods != nullptr ? &METHODS : nullptr;
    return rc;
}
int vfs_delete(sqlite3_vfs *, const char *name, int sync_dir) {
    return real_vfs->xDelete(real_vfs, name, sync_dir);
}
int vfs_access(sqlite3_vfs *, const char *name, int flags, int *out) {
    return real_vfs->xAccess(real_vfs, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs *, const char *name, int size, char *out) {
    return real_vfs->xFullPathname(real_vfs, name, size, out);
}
void *vfs_dl_open(sqlite3_vfs *, const char *name) {
    return real_vfs->xDlOpen(real_vfs, name);
}
void vfs_dl_error(sqlite3_vfs *, int size, char *out) {
    real_vfs->xDlError(real_vfs, size, out);
}
void (*vfs_dl_sym(sqlite3_vfs *, void *handle, const char *symbol))(void) {
    return real_vfs->xDlSym(real_vfs, handle, symbol);
}
void vfs_dl_close(sqlite3_vfs *, void *handle) {
    real_vfs->xDlClose(real_vfs, handle);
}
int vfs_randomness(sqlite3_vfs *, int size, char *out) {
    return real_vfs->xRandomness(real_vfs, size, out);
}
int vfs_sleep(sqlite3_vfs *, int microseconds) {
    return real_vfs->xSleep(real_vfs, microseconds);
}
int vfs_current_time(sqlite3_vfs *, double *out) {
    return real_vfs->xCurrentTime(real_vfs, out);
}
int vfs_last_error(sqlite3_vfs *, int size, char *out) {
    return real_vfs->xGetLastError(real_vfs, size, out);
}
int vfs_current_time_int64(sqlite3_vfs *, sqlite3_int64 *out) {
    return real_vfs->xCurrentTimeInt64(real_vfs, out);
}

sqlite3_vfs vfs = {};

int register_vfs() {
    real_vfs = sqlite3_vfs_find(nullptr);
    if (real_vfs == nullptr || real_vfs->iVersion < 2)
        return SQLITE_ERROR;
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(vfs_file)) + real_vfs->szOsFile;
    vfs.mxPathname = real_vfs->mxPathname;
    vfs.zName = JOURNAL_VFS;
    vfs.xOpen = vfs_open;
    vfs.xDelete = vfs_delete;
    vfs.xAccess = vfs_access;
    vfs.xFullPathname = vfs_full_pathname;
    vfs.xDlOpen = vfs_dl_open;
    vfs.xDlError = vfs_dl_error;
    vfs.xDlSym = vfs_dl_sym;
    vfs.xDlClose = vfs_dl_close;
    vfs.xRandomness = vfs_randomness;
    vfs.xSleep = vfs_sleep;
    vfs.xCurrentTime = vfs_current_time;
    vfs.xGetLastError = vfs_last_error;
    vfs.xCurrentTimeInt64 = vfs_current_time_int64;
    return sqlite3_vfs_register(&vfs, 0);
}

} // namespace

int journal_vfs_ready() {
    // Once for the process, whichever thread opens a link first.
    static const int registered = register_vfs();
    return registered;
}

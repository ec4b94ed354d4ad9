"""Small real file systems made from sparse image files and loop mounts, for writes in place on a
nearly full disk: each case is one disk holding one file the unprivileged user may write, in a
folder that takes no new file. The scenario writes each case's file; the checks then find either
exactly the new bytes, or the old bytes and the disk's free space as they were."""
import ctypes
import os
import pwd
import random
import shutil
import subprocess
import tempfile

MiB = 1 << 20
MKFS = {
    "btrfs": ["mkfs.btrfs", "-q", "-f"],
    "xfs": ["mkfs.xfs", "-q", "-f"],
    "ext4": ["mkfs.ext4", "-q", "-F"],
    "ext2": ["mkfs.ext2", "-q", "-F"],
}
# XFS takes no smaller disk; btrfs wants some room for its own trees.
IMAGE_MiB = {"btrfs": 256, "xfs": 300, "ext4": 64, "ext2": 64, "tmpfs": 64}

libc = ctypes.CDLL(None, use_errno=True)
libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_long]
libc.syncfs.argtypes = [ctypes.c_int]


class Case:
    """`old` bytes (or a sparse file `length` long holding `old` at its start) rewritten with `size`
    new bytes; `expect` is "written" or "full"."""

    def __init__(self, name, size, expect, old=16 * MiB, length=None, shared=False, mode=0o644):
        self.name, self.size, self.expect = name, size, expect
        self.old_size, self.length, self.shared, self.mode = old, length, shared, mode


class Disk:
    """One file system with `free` bytes left once its cases' files are on it. Where every case is
    to fail, the disk's free space must be the same after them."""

    def __init__(self, fs, cases, free=5 * MiB):
        self.fs, self.cases, self.free = fs, cases, free
        self.failing = all(c.expect == "full" for c in cases)


DISKS = [
    # The old length freed makes room for the new bytes where the file system writes out of place.
    Disk("btrfs", [Case("btrfs, room once the old file is freed", 16 * MiB, "written")]),
    Disk("btrfs", [Case("btrfs, no room", 32 * MiB, "full")]),
    # Written over where it stands: every block written needs a new one while the old is held.
    Disk("btrfs", [
        Case("btrfs, a file the user may write but not read, no room", 16 * MiB, "full", mode=0o200),
        Case("btrfs, a file the user may write but not read", MiB, "written", old=8 * MiB, mode=0o200),
    ]),
    Disk("xfs", [Case("xfs, room in the old file", 16 * MiB, "written")]),
    Disk("xfs", [
        Case("xfs, no room", 32 * MiB, "full"),
        # An extent shared with another file must be copied before it is overwritten.
        Case("xfs, extent shared with another file", 16 * MiB, "full", shared=True),
        Case("xfs, sparse file longer than the free space", 70 * MiB, "full", old=MiB, length=100 * MiB),
    ]),
    Disk("ext4", [Case("ext4, room in the old file", 16 * MiB, "written")]),
    Disk("ext4", [
        Case("ext4, no room", 32 * MiB, "full"),
        # 100 MiB long, 1 MiB used, on a 64 MiB disk.
        Case("ext4, sparse file longer than the disk", 70 * MiB, "full", old=MiB, length=100 * MiB),
        # Its holes fit in the blocks kept back for the administrator, which the user may not take:
        # the reservation starts and fails part-way.
        Case("ext4, sparse file filled into the administrator's blocks", 8 * MiB, "full", old=MiB, length=8 * MiB),
    ]),
    Disk("ext2", [
        Case("ext2, room in the old file", 16 * MiB, "written"),
        Case("ext2, a file the user may write but not read", 8 * MiB, "written", old=8 * MiB, mode=0o200),
    ]),
    Disk("ext2", [
        Case("ext2, no room", 32 * MiB, "full"),
        Case("ext2, sparse file longer than the disk", 70 * MiB, "full", old=MiB, length=100 * MiB),
    ]),
    Disk("tmpfs", [Case("tmpfs, room in the old file", 16 * MiB, "written")]),
    Disk("tmpfs", [Case("tmpfs, no room", 32 * MiB, "full")]),
]
NEW_BYTE = 0x6E


def free_bytes(mount):
    """After this file system's pending writes are done (the rest of the machine's are not waited for)."""
    fd = os.open(mount, os.O_RDONLY | os.O_DIRECTORY)
    try:
        libc.syncfs(fd)
        info = os.fstatvfs(fd)
    finally:
        os.close(fd)
    return info.f_bavail * info.f_frsize


def missing_tools():
    needed = {MKFS[d.fs][0] for d in DISKS if d.fs in MKFS} | {"cp"}
    return sorted(tool for tool in needed if not shutil.which(tool))


class Disks:
    """The mounted cases; always unmounted (and the loop devices detached) by `close`."""

    def __init__(self, user):
        self.root = tempfile.mkdtemp(prefix="kadenza-disks-")
        os.chmod(self.root, 0o755)
        self.user = pwd.getpwnam(user)
        self.mounts = []
        self.prepared = []  # (case, mount, target, old bytes, free bytes before)

    def close(self):
        for mount in reversed(self.mounts):
            # A mount from an image file detaches its loop device when it goes (autoclear).
            # A helper process of the web engine may still hold it for a moment: then it goes once free.
            if subprocess.run(["umount", mount], check=False, capture_output=True).returncode != 0:
                subprocess.run(["umount", "--lazy", mount], check=False, capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)

    def mount(self, index, fs):
        mount = os.path.join(self.root, "disk%d" % index)
        os.makedirs(mount)
        if fs == "tmpfs":
            command = ["mount", "-t", "tmpfs", "-o", "size=%dM,mode=0755" % IMAGE_MiB[fs], "tmpfs", mount]
        else:
            image = os.path.join(self.root, "disk%d.img" % index)
            with open(image, "wb") as f:
                f.truncate(IMAGE_MiB[fs] * MiB)
            made = subprocess.run(MKFS[fs] + [image], capture_output=True, text=True)
            if made.returncode != 0:
                return None, "cannot make %s: %s" % (fs, made.stderr.strip())
            command = ["mount", "-o", "loop", image, mount]
        mounted = subprocess.run(command, capture_output=True, text=True)
        if mounted.returncode != 0:
            return None, "cannot mount %s: %s" % (fs, mounted.stderr.strip())
        self.mounts.append(mount)
        os.chmod(mount, 0o755)
        return mount, None

    def prepare(self):
        """Answers a reason when a disk cannot be set up here."""
        for index, disk in enumerate(DISKS):
            mount, reason = self.mount(index, disk.fs)
            if reason:
                return reason
            files = []
            for number, case in enumerate(disk.cases):
                block = random.Random(index * 10 + number).randbytes(64 * 1024)
                old = (block * (case.old_size // len(block) + 1))[:case.old_size]
                target = os.path.join(mount, "list%d.xlsx" % number)
                with open(target, "wb") as f:
                    f.write(old)
                    if case.length:
                        f.truncate(case.length)
                if case.shared:
                    subprocess.run(["cp", "--reflink=always", target, os.path.join(mount, "copy%d.xlsx" % number)], check=True)
                os.chown(target, self.user.pw_uid, self.user.pw_gid)
                os.chmod(target, case.mode)
                files.append((case, target, old))
            fill(mount, disk.free)
            self.prepared.append((disk, mount, files, free_bytes(mount)))
        return None

    def scenario_cases(self):
        return [{"name": c.name, "path": t, "size": c.size, "byte": NEW_BYTE, "expect": c.expect}
                for _, _, files, _ in self.prepared for c, t, _ in files]

    def check(self):
        """Each case's file and disk after the scenario; the failures found."""
        failures = []
        for disk, mount, files, free_before in self.prepared:
            for case, target, old in files:
                failure = check_file(case, target, old)
                if failure:
                    failures.append(case.name + ": " + failure)
            free_after = free_bytes(mount)
            if disk.failing and free_after != free_before:
                names = ", ".join(c.name for c in disk.cases)
                failures.append("%s: the disk's free space went from %d to %d KiB" % (names, free_before >> 10, free_after >> 10))
        return failures


def check_file(case, target, old):
    with open(target, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        if case.expect == "written":
            if size != case.size or f.read() != bytes([NEW_BYTE]) * case.size:
                return "the file does not hold exactly the new bytes (%d bytes)" % size
            return None
        head = f.read(len(old))
        rest_zero = f.read().count(0) == size - len(old)
    if head != old or size != (case.length or len(old)) or not rest_zero:
        new_bytes = head.count(NEW_BYTE) - old.count(NEW_BYTE)
        return "the old bytes were changed (%d bytes long, %d more new bytes)" % (size, new_bytes)
    return None


def fill(mount, leave):
    """Takes all but `leave` bytes of the disk's free space (for root and the user alike)."""
    path = os.path.join(mount, "filler")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        for _ in range(64):
            room = free_bytes(mount) - leave
            if room < 4096:
                break
            offset = os.fstat(fd).st_size
            if libc.fallocate(fd, 0, offset, room) != 0:
                # No reservation ahead on this file system: write the filler out.
                chunk = b"\0" * MiB
                while room > 0:
                    room -= os.write(fd, chunk[:min(room, MiB)])
            os.fsync(fd)
    finally:
        os.close(fd)

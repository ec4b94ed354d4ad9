"""Small real file systems made from sparse image files and loop or FUSE mounts, for saves on a
nearly full disk: each case is one file the unprivileged user may write, in a folder that takes no
new file (written in place) or in one that does. The scenario writes each case's file; the checks
then find either exactly the new bytes, or the old bytes, nothing beside them and the disk's free
space as they were. A race case writes its file twice at once, round after round, and must find
one whole version each time."""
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
    "ntfs": ["mkfs.ntfs", "-q", "-F", "-f"],
    "exfat": ["mkfs.exfat"],
    "vfat": ["mkfs.vfat"],
}
# FUSE file systems, mounted by root for the user: NTFS with its permissions, exFAT (a block device
# only) and FAT with none, owned by the user.
FUSE = {
    "ntfs": ("ntfs-3g", lambda user: "permissions,allow_other"),
    "exfat": ("mount.exfat-fuse", lambda user: "uid=%d,gid=%d,allow_other" % (user.pw_uid, user.pw_gid)),
    "vfat": ("fusefat", lambda user: "rw+,allow_other"),
}
NEEDS_BLOCK_DEVICE = {"exfat"}
WITHOUT_PERMISSIONS = {"exfat", "vfat"}
# Layered mounts: the file in an overlay's lower layer (the upper on an ext4 disk), and a
# read-only bind mount of a tmpfs.
BASE = {"overlay": "ext4", "robind": "tmpfs"}
# XFS takes no smaller disk; btrfs wants some room for its own trees.
IMAGE_MiB = {"btrfs": 256, "xfs": 300, "ext4": 64, "ext2": 64, "tmpfs": 64, "ntfs": 48, "exfat": 64, "vfat": 64}

NO_SPACE = "No space left on device (os error 28)"
# What an overlay's upper layer takes for a copy besides its bytes.
COPY_SLACK = 64 * 1024
libc = ctypes.CDLL(None, use_errno=True)
libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_long]
libc.syncfs.argtypes = [ctypes.c_int]


class Case:
    """`old` bytes (or a sparse file `length` long holding `old` at its start) rewritten with `size`
    new bytes, in the disk's folder that takes no new file or, with `folder="open"`, in one that
    does; `expect` is "written", "full", "full at open" (the room runs out opening the file),
    "read-only" or "race" (`rounds` times two writes at once, of `size` and `other` bytes)."""

    def __init__(self, name, size, expect, old=16 * MiB, length=None, shared=False, mode=0o644, folder="locked",
                 other=0, rounds=0, full=NO_SPACE, copied_up=False):
        self.name, self.size, self.expect = name, size, expect
        self.old_size, self.length, self.shared, self.mode = old, length, shared, mode
        self.folder, self.other, self.rounds, self.full = folder, other, rounds, full
        self.copied_up = copied_up

    def error(self, target):
        """The text the save must fail with; None where it must succeed."""
        texts = {
            "full": "failed to write bytes to file at path: %s with error: " + self.full,
            "full at open": "failed to open file at path: %s with error: No space left on device (os error 28)",
            "read-only": "failed to open file at path: %s with error: Read-only file system (os error 30)",
        }
        return texts[self.expect] % target if self.expect in texts else None


class Disk:
    """One file system with `free` bytes left once its cases' files are on it (None: as much as
    it has). Where every case is to fail, the disk's free space must be the same after them."""

    def __init__(self, fs, cases, free=5 * MiB):
        self.fs, self.cases, self.free = fs, cases, free
        self.failing = all(c.error("") for c in cases)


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
# A save that fits and one that cannot, in a folder that takes new files and in one that does not
# (where the file system keeps permissions), on the file systems people save to besides.
SAVE_DISKS = [disk for fs, permissions in (("ntfs", True), ("exfat", False), ("vfat", False), ("overlay", True))
              for disk in (
                  Disk(fs, [Case("%s, open folder" % fs, 6 * MiB, "written", old=4 * MiB, folder="open")]
                       + ([Case("%s, folder that takes no new file" % fs, 6 * MiB, "written", old=4 * MiB)] if permissions else []),
                       free=24 * MiB),
                  # More than the whole disk, which is left as it was made.
                  # fusefat answers a full disk with EPERM.
                  Disk(fs, [Case("%s, open folder, no room" % fs, 80 * MiB, "full", old=4 * MiB, folder="open",
                                 full="Operation not permitted (os error 1)" if fs == "vfat" else NO_SPACE)]
                       # Written in place, the file is first copied up to the overlay's upper layer,
                       # which keeps the copy when the write fails.
                       + ([Case("%s, folder that takes no new file, no room" % fs, 80 * MiB, "full", old=4 * MiB,
                                copied_up=fs == "overlay")] if permissions else []), free=None),
              )] + [
    Disk("robind", [Case("read-only bind mount", 6 * MiB, "read-only", old=4 * MiB, folder="open"),
                    Case("read-only bind mount, no room", 32 * MiB, "read-only", old=4 * MiB, folder="open")]),
]
# Two saves of one file at once, written in place.
RACE_DISKS = [Disk(fs, [Case("%s, two saves at once" % fs, 6 * MiB, "race", old=MiB, other=3 * MiB, rounds=12)], free=32 * MiB)
              for fs in ("ext4", "btrfs")]
DISK_SETS = {"in_place": DISKS, "saves": SAVE_DISKS, "races": RACE_DISKS}
NEW_BYTE = 0x6E
OTHER_BYTE = 0x6F


def free_bytes(mount):
    """After this file system's pending writes are done (the rest of the machine's are not waited for)."""
    fd = os.open(mount, os.O_RDONLY | os.O_DIRECTORY)
    try:
        libc.syncfs(fd)
        info = os.fstatvfs(fd)
    finally:
        os.close(fd)
    return info.f_bavail * info.f_frsize


def missing_tools(disks=DISKS):
    kinds = {BASE.get(d.fs, d.fs) for d in disks} | ({"ext4"} if any(d.fs == "overlay" for d in disks) else set())
    needed = {MKFS[fs][0] for fs in kinds if fs in MKFS} | {FUSE[fs][0] for fs in kinds if fs in FUSE}
    return sorted(tool for tool in needed | {"cp", "losetup"} if not shutil.which(tool))


class Disks:
    """The mounted cases; always unmounted (and the loop devices detached) by `close`."""

    def __init__(self, user, disks=DISKS):
        self.root = tempfile.mkdtemp(prefix="kadenza-disks-")
        os.chmod(self.root, 0o755)
        self.user = pwd.getpwnam(user)
        self.disks = disks
        self.mounts = []
        self.loops = []
        self.prepared = []  # (disk, mount, [(case, target, old bytes)], free bytes before, listing before)

    def close(self):
        for mount in reversed(self.mounts):
            # A mount from an image file detaches its loop device when it goes (autoclear).
            # A helper process of the web engine may still hold it for a moment: then it goes once free.
            if subprocess.run(["umount", mount], check=False, capture_output=True).returncode != 0:
                subprocess.run(["umount", "--lazy", mount], check=False, capture_output=True)
        for loop in self.loops:
            subprocess.run(["losetup", "-d", loop], check=False, capture_output=True)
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
            if fs in FUSE:
                if fs in NEEDS_BLOCK_DEVICE:
                    loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
                    if loop.returncode != 0:
                        return None, "no loop device for %s: %s" % (fs, loop.stderr.strip())
                    image = loop.stdout.strip()
                    self.loops.append(image)
                tool, options = FUSE[fs]
                command = [tool, "-o", options(self.user), image, mount]
        mounted = subprocess.run(command, capture_output=True, text=True)
        if mounted.returncode != 0:
            return None, "cannot mount %s: %s" % (fs, mounted.stderr.strip())
        self.mounts.append(mount)
        if fs not in WITHOUT_PERMISSIONS:
            os.chmod(mount, 0o755)
        return mount, None

    def layered(self, index, fs):
        """For an overlay or a read-only bind: the base disk, the folder its files go to before the
        top is mounted, and the top's mount; `finish` mounts the top."""
        base, reason = self.mount(index, BASE[fs])
        if reason:
            return None, None, None, reason
        top = os.path.join(self.root, "top%d" % index)
        os.makedirs(top)
        if fs == "robind":
            return base, base, top, None
        for layer in ("lower", "upper", "work"):
            os.makedirs(os.path.join(base, layer))
            os.chmod(os.path.join(base, layer), 0o755)
        return base, os.path.join(base, "lower"), top, None

    def finish(self, fs, base, top):
        if fs == "robind":
            commands = [["mount", "--bind", base, top], ["mount", "-o", "remount,bind,ro", top]]
        else:
            layers = "lowerdir=%s/lower,upperdir=%s/upper,workdir=%s/work" % (base, base, base)
            commands = [["mount", "-t", "overlay", "overlay", "-o", layers, top]]
        for command in commands:
            mounted = subprocess.run(command, capture_output=True, text=True)
            if mounted.returncode != 0:
                return "cannot mount %s: %s" % (fs, mounted.stderr.strip())
            if top not in self.mounts:
                self.mounts.append(top)
        return None

    def prepare(self):
        """Answers a reason when a disk cannot be set up here."""
        for index, disk in enumerate(self.disks):
            if disk.fs in BASE:
                base, place, mount, reason = self.layered(index, disk.fs)
            else:
                mount, reason = self.mount(index, disk.fs)
                base = place = mount
            if reason:
                return reason
            files = []
            for number, case in enumerate(disk.cases):
                block = random.Random(index * 10 + number).randbytes(64 * 1024)
                old = (block * (case.old_size // len(block) + 1))[:case.old_size]
                folder = place
                if case.folder == "open":
                    folder = os.path.join(place, "open%d" % number)
                    os.makedirs(folder)
                    if disk.fs not in WITHOUT_PERMISSIONS:
                        os.chown(folder, self.user.pw_uid, self.user.pw_gid)
                target = os.path.join(folder, "list%d.xlsx" % number)
                with open(target, "wb") as f:
                    f.write(old)
                    if case.length:
                        f.truncate(case.length)
                if case.shared:
                    subprocess.run(["cp", "--reflink=always", target, os.path.join(mount, "copy%d.xlsx" % number)], check=True)
                if disk.fs not in WITHOUT_PERMISSIONS:
                    os.chown(target, self.user.pw_uid, self.user.pw_gid)
                    os.chmod(target, case.mode)
                files.append((case, os.path.join(mount, os.path.relpath(target, place)), old))
            if disk.fs in BASE:
                reason = self.finish(disk.fs, base, mount)
                if reason:
                    return reason
            if disk.free is not None:
                fill(base, disk.free)
            self.prepared.append((disk, mount, files, free_bytes(mount), listing(mount)))
        return None

    def scenario_cases(self):
        return [{"name": c.name, "path": t, "size": c.size, "byte": NEW_BYTE, "expect": c.expect, "error": c.error(t),
                 "other": c.other, "otherByte": OTHER_BYTE, "rounds": c.rounds}
                for _, _, files, _, _ in self.prepared for c, t, _ in files]

    def check(self):
        """Each case's file and disk after the scenario; the failures found."""
        failures = []
        for disk, mount, files, free_before, listed in self.prepared:
            for case, target, old in files:
                failure = check_file(case, target, old)
                if failure:
                    failures.append(case.name + ": " + failure)
            left = sorted(set(listing(mount)) - set(listed))
            if left:
                failures.append("%s: left beside the files: %s" % (", ".join(c.name for c in disk.cases), ", ".join(left)))
            free_after = free_bytes(mount)
            copies = sum(c.old_size for c in disk.cases if c.copied_up)
            if copies and free_before - copies - COPY_SLACK <= free_after <= free_before - copies:
                free_after = free_before
            if disk.failing and free_after != free_before:
                names = ", ".join(c.name for c in disk.cases)
                failures.append("%s: the disk's free space went from %d to %d KiB" % (names, free_before >> 10, free_after >> 10))
        return failures


def listing(mount):
    """Every name on the disk, folders' own included, but the file system's own records."""
    names = []
    for folder, subfolders, files in os.walk(mount):
        subfolders[:] = [d for d in subfolders if d not in ("lost+found", "System Volume Information")]
        names += [os.path.relpath(os.path.join(folder, name), mount) for name in subfolders + files]
    return names


def check_file(case, target, old):
    with open(target, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        if case.expect == "race":
            content = f.read()
            if content not in (bytes([NEW_BYTE]) * case.size, bytes([OTHER_BYTE]) * case.other):
                return "the file holds neither whole version (%d bytes)" % size
            return None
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

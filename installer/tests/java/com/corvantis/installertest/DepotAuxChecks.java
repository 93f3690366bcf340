package com.corvantis.installertest;

import com.corvantis.depotaux.DisplayPropertiesImpl;
import com.corvantis.depotaux.FileIO;
import com.corvantis.depotaux.FilePermissionsUtil;
import com.corvantis.depotaux.FolderUtilsImpl;
import com.corvantis.depotaux.MachineInfo;
import com.corvantis.install_impl.AbstractDefaultDirectoryProvider;
import com.corvantis.installwizard.command.CheckInvalidInstallationDirectoryStep;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;

/**
 * The native helpers called from real Java code. Each check answers "" when
 * everything held, else one line per failure.
 */
public final class DepotAuxChecks {
    private final List<String> failures = new ArrayList<>();

    private DepotAuxChecks() {
    }

    /** Loads the helpers as installer code does: by name, from java.library.path. */
    public static String loadLibrary() {
        System.loadLibrary("depotaux");
        return "";
    }

    private void expect(boolean condition, String what) {
        if (!condition) {
            failures.add(what);
        }
    }

    private interface Call {
        void run() throws Exception;
    }

    /** The message of the exception of type `type` that `call` raised, or null (recorded) if none. */
    private String expectThrows(Class<? extends Throwable> type, Call call, String what) {
        try {
            call.run();
            failures.add(what + ": nothing raised");
        } catch (Throwable t) {
            if (type.isInstance(t)) {
                return t.getMessage() == null ? "" : t.getMessage();
            }
            failures.add(what + ": raised " + t);
        }
        return null;
    }

    private String result() {
        return String.join("\n", failures);
    }

    public static String permissions(String folder) throws IOException {
        DepotAuxChecks c = new DepotAuxChecks();
        Path file = Paths.get(folder, "perm\u00e9\ud83d\ude00.txt");
        Files.write(file, new byte[] {1});
        FilePermissionsUtil.setUnixFilePerms(file.toString(), 0755);
        c.expect(PosixFilePermissions.toString(Files.getPosixFilePermissions(file)).equals("rwxr-xr-x"),
                "0755 gives rwxr-xr-x on a name outside the BMP");
        FilePermissionsUtil.setUnixFilePerms(file.toString(), 0600);
        c.expect(PosixFilePermissions.toString(Files.getPosixFilePermissions(file)).equals("rw-------"),
                "0600 gives rw-------");

        String missing = folder + "/missing";
        String message = c.expectThrows(IOException.class,
                () -> FilePermissionsUtil.setUnixFilePerms(missing, 0644), "missing file");
        c.expect(message == null
                || message.equals("Error 2 setting permissions for " + missing + ".  No such file or directory"),
                "missing file message: " + message);

        StringBuilder longName = new StringBuilder(folder + "/");
        for (int i = 0; i < 3000; i++) {
            longName.append('a');
        }
        String cut = c.expectThrows(IOException.class,
                () -> FilePermissionsUtil.setUnixFilePerms(longName.toString(), 0644), "long path");
        c.expect(cut == null || cut.length() == 2047, "a long message is cut at 2047 characters: " +
                (cut == null ? -1 : cut.length()));

        String nul = c.expectThrows(IOException.class,
                () -> FilePermissionsUtil.setUnixFilePerms(file + "\u0000.txt", 0777), "path with NUL");
        c.expect(nul == null || nul.contains("NUL"), "NUL message: " + nul);
        c.expect(PosixFilePermissions.toString(Files.getPosixFilePermissions(file)).equals("rw-------"),
                "a path with NUL does not reach the file before the NUL");
        return c.result();
    }

    private static boolean noTemporaryLinks(Path folder) throws IOException {
        try (Stream<Path> entries = Files.list(folder)) {
            return entries.noneMatch(p -> p.getFileName().toString().startsWith(".qxlink-"));
        }
    }

    public static String symlinks(String folder) throws IOException {
        DepotAuxChecks c = new DepotAuxChecks();
        Path base = Paths.get(folder);
        String target = folder + "/target\ud83d\ude00";

        Path fresh = base.resolve("fresh\u00fc");
        FileIO.nativeCreateSymLink(target, fresh.toString());
        c.expect(Files.isSymbolicLink(fresh) && Files.readSymbolicLink(fresh).toString().equals(target),
                "a new link where nothing was, names outside the BMP intact");

        Path regular = base.resolve("regular");
        Files.write(regular, new byte[] {1});
        FileIO.nativeCreateSymLink(target, regular.toString());
        c.expect(Files.isSymbolicLink(regular) && Files.readSymbolicLink(regular).toString().equals(target),
                "a regular file is replaced by the link");

        Path dangling = base.resolve("dangling");
        Files.createSymbolicLink(dangling, Paths.get("/nowhere/at/all"));
        FileIO.nativeCreateSymLink(target, dangling.toString());
        c.expect(Files.readSymbolicLink(dangling).toString().equals(target), "a dangling link is replaced");

        Path directory = base.resolve("directory");
        Files.createDirectory(directory);
        String message = c.expectThrows(IOException.class,
                () -> FileIO.nativeCreateSymLink(target, directory.toString()), "directory");
        c.expect(message == null || message.equals(
                "linkname (" + directory + ") specifies a directory instead of a file or link."),
                "directory message: " + message);
        c.expect(Files.isDirectory(directory, LinkOption.NOFOLLOW_LINKS), "the directory stays");

        String inMissing = folder + "/no-such-folder/link";
        message = c.expectThrows(IOException.class, () -> FileIO.nativeCreateSymLink(target, inMissing),
                "missing folder");
        c.expect(message == null || (message.startsWith("Error 2 creating symlink " + inMissing + " to " + target)
                && message.endsWith("stat errno= No such file or directory.    ")),
                "missing folder message: [" + message + "]");

        c.expect(noTemporaryLinks(base), "no temporary link is left behind");
        return c.result();
    }

    /** Where the link cannot be made, the old file stays. Meaningful only for a user whom permissions stop. */
    public static String failedReplacement(String folder) throws IOException {
        DepotAuxChecks c = new DepotAuxChecks();
        c.expect(!"root".equals(System.getProperty("user.name")), "runs as root, whom permissions do not stop");
        Path base = Paths.get(folder);
        Path locked = base.resolve("locked");
        Files.createDirectory(locked);
        Path kept = locked.resolve("kept");
        Files.write(kept, new byte[] {7});
        Files.setPosixFilePermissions(locked, PosixFilePermissions.fromString("r-x------"));
        c.expectThrows(IOException.class, () -> FileIO.nativeCreateSymLink(folder + "/target", kept.toString()),
                "locked folder");
        Files.setPosixFilePermissions(locked, PosixFilePermissions.fromString("rwx------"));
        c.expect(Files.isRegularFile(kept, LinkOption.NOFOLLOW_LINKS)
                && Arrays.equals(Files.readAllBytes(kept), new byte[] {7}), "a failed replacement keeps the old file");
        c.expect(noTemporaryLinks(locked), "no temporary link is left behind");
        return c.result();
    }

    /**
     * A lone surrogate in any path or name is refused with an IOException that names the argument; it never
     * becomes U+FFFD, which would name another file or user.
     */
    public static String malformedNames(String folder) throws IOException {
        DepotAuxChecks c = new DepotAuxChecks();
        Path victim = Paths.get(folder, "victim\ufffd");
        Files.write(victim, new byte[] {1});
        Files.setPosixFilePermissions(victim, PosixFilePermissions.fromString("rw-------"));
        for (String bad : new String[] {"victim\ud800", "victim\udc00", "victim\udc00\ud800"}) {
            String message = c.expectThrows(IOException.class,
                    () -> FilePermissionsUtil.setUnixFilePerms(folder + "/" + bad, 0777), "setUnixFilePerms " + bad);
            c.expect(message == null || message.startsWith("path "), "the message names the path: " + message);
        }
        c.expect(PosixFilePermissions.toString(Files.getPosixFilePermissions(victim)).equals("rw-------"),
                "the file a replaced surrogate names keeps its permissions");

        Path precious = Paths.get(folder, "precious\ufffd");
        Files.write(precious, new byte[] {9});
        String message = c.expectThrows(IOException.class,
                () -> FileIO.nativeCreateSymLink(folder + "/target", folder + "/precious\udc00"), "linkName");
        c.expect(message == null || message.startsWith("linkName "), "the message names linkName: " + message);
        c.expect(Files.isRegularFile(precious, LinkOption.NOFOLLOW_LINKS)
                && Arrays.equals(Files.readAllBytes(precious), new byte[] {9}), "the file a replaced surrogate names stays");

        Path fresh = Paths.get(folder, "fresh");
        message = c.expectThrows(IOException.class,
                () -> FileIO.nativeCreateSymLink(folder + "/target\ud800x", fresh.toString()), "target");
        c.expect(message == null || message.startsWith("target "), "the message names target: " + message);
        c.expect(!Files.exists(fresh, LinkOption.NOFOLLOW_LINKS), "no link is made to a malformed target");

        message = c.expectThrows(IOException.class, () -> MachineInfo.nativeIsValidUser("root\udfff"), "name");
        c.expect(message == null || message.startsWith("name "), "the message names the user name: " + message);
        return c.result();
    }

    public static String users() {
        DepotAuxChecks c = new DepotAuxChecks();
        String name = MachineInfo.GetUserName();
        c.expect(name != null && name.equals(System.getProperty("user.name")), "GetUserName: " + name);
        c.expect(MachineInfo.nativeIsValidUser(name), "the current user is valid");
        c.expect(MachineInfo.nativeIsValidUser("root"), "root is valid");
        c.expect(!MachineInfo.nativeIsValidUser("no-such-user-qx-7"), "an unknown user is not valid");
        c.expect(!MachineInfo.nativeIsValidUser("root\u0000x"), "a name with NUL is not valid");
        c.expect(!MachineInfo.nativeIsValidUser(""), "an empty name is not valid");
        // Longer than any system allows: answered without asking the user database.
        c.expect(!MachineInfo.nativeIsValidUser("a".repeat(4 * 1024 * 1024)), "a 4 MiB name is not valid");
        c.expect(!MachineInfo.nativeIsValidUser("root" + "\u00e9".repeat(5000)), "a long name is not valid");
        return c.result();
    }

    public static String folders() {
        DepotAuxChecks c = new DepotAuxChecks();
        String downloads = new FolderUtilsImpl().getDownloadDirectory();
        c.expect((System.getProperty("user.home") + "/Downloads/Corvantis").equals(downloads),
                "download folder: " + downloads);
        c.expect("/usr/local".equals(AbstractDefaultDirectoryProvider.getApplicationDirectory()),
                "application folder");
        c.expect("/usr/local".equals(CheckInvalidInstallationDirectoryStep.getApplicationDirectoryInstallPath()),
                "install path");
        c.expect(!new DisplayPropertiesImpl().isHighContrast(), "high contrast is false");
        return c.result();
    }

    public static String nullArguments() {
        DepotAuxChecks c = new DepotAuxChecks();
        c.expectThrows(NullPointerException.class, () -> FilePermissionsUtil.setUnixFilePerms(null, 0644),
                "setUnixFilePerms(null)");
        c.expectThrows(NullPointerException.class, () -> FileIO.nativeCreateSymLink(null, "/tmp/x"),
                "nativeCreateSymLink(null, name)");
        c.expectThrows(NullPointerException.class, () -> FileIO.nativeCreateSymLink("/tmp/x", null),
                "nativeCreateSymLink(target, null)");
        c.expectThrows(NullPointerException.class, () -> MachineInfo.nativeIsValidUser(null),
                "nativeIsValidUser(null)");
        return c.result();
    }
}

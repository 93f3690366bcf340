package com.corvantis.installwizard.command;

public final class CheckInvalidInstallationDirectoryStep {
    private CheckInvalidInstallationDirectoryStep() {
    }

    public static native String getApplicationDirectoryInstallPath();
}

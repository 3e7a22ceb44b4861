; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer: tunewright-setup-VERSION.exe, built by the Windows
; build (packaging/windows/CMakeLists.txt) with INFO naming the generated
; installer-info.nsh, which holds the name, version, icon and the programs.
;
;   tunewright-setup-1.0.0.exe                 for the current user, no administrator rights
;   tunewright-setup-1.0.0.exe /AllUsers       for every user (needs administrator rights)
;   tunewright-setup-1.0.0.exe /S /D=C:\Tools\Tunewright   silently, into that folder
;   tunewright-setup-1.0.0.exe /S /AddToPath   silently, with the command-line tools on PATH
;   uninstall.exe /S                           removes it again, silently
;
; Run elevated ("Run as administrator") it installs for every user unless
; /CurrentUser is given. /D= must come last and unquoted, as NSIS wants it.

Unicode true
; The 64-bit stub: the programs are 64-bit, and a 64-bit-only Wine cannot start a 32-bit one.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "${INFO}"
!ifdef SIGN_COMMAND
    !finalize '${SIGN_COMMAND} "%1"'
    !uninstfinalize '${SIGN_COMMAND} "%1"'
!endif
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define DEMO_NAME "${PRODUCT_NAME} Demo (no hardware)"
!define USER_ENVIRONMENT "Environment"
!define MACHINE_ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT_NAME} ${PRODUCT_VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${PRODUCT_VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey "CompanyName" "${PRODUCT_PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} setup"
VIAddVersionKey "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ICON "${PRODUCT_ICON}"
!define MUI_UNICON "${PRODUCT_ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var AllUsers        ; 1: every user's Start menu, Program Files and HKLM
Var AddToPath       ; 1: /AddToPath was given

;------------------------------------------------------------------------------
; The installation's shell folders, and SHCTX (HKLM or HKCU), follow its mode.

!macro UseMode UN
Function ${UN}UseMode
    SetRegView 64
    ${If} $AllUsers == 1
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd
!macroend
!insertmacro UseMode ""
!insertmacro UseMode "un."

;------------------------------------------------------------------------------
; PATH. NSIS strings hold 1023 characters here (NSIS_MAX_STRLEN 1024): a longer
; PATH read into one would come back cut, so such a PATH is never rewritten.

; Pushes the PATH of the mode's environment key; sets the error flag when it is
; too long to be rewritten safely.
!macro ReadPath UN
Function ${UN}ReadPath
    Push $1
    Push $2
    Push $3
    ${If} $AllUsers == 1
        StrCpy $1 0x80000002    ; HKEY_LOCAL_MACHINE
        StrCpy $3 "${MACHINE_ENVIRONMENT}"
    ${Else}
        StrCpy $1 0x80000001    ; HKEY_CURRENT_USER
        StrCpy $3 "${USER_ENVIRONMENT}"
    ${EndIf}
    ; The value's size in bytes, unexpanded (RRF_RT_ANY | RRF_NOEXPAND), before
    ; anything is read into a string.
    System::Call 'advapi32::RegGetValueW(p r1, w r3, w "Path", i 0x1000FFFF, p 0, p 0, *i 0 r2) i .r1'
    ClearErrors
    ${If} $1 == 2           ; ERROR_FILE_NOT_FOUND: no PATH of its own yet
        StrCpy $1 ""
    ${ElseIf} $1 != 0
    ${OrIf} $2 > 1800       ; bytes of UTF-16, with room for the folder to add
        StrCpy $1 ""
        SetErrors
    ${ElseIf} $AllUsers == 1
        ReadRegStr $1 HKLM "${MACHINE_ENVIRONMENT}" "Path"
    ${Else}
        ReadRegStr $1 HKCU "${USER_ENVIRONMENT}" "Path"
    ${EndIf}
    Pop $3
    Pop $2
    Exch $1
FunctionEnd
!macroend
!insertmacro ReadPath ""
!insertmacro ReadPath "un."

!macro WritePath VALUE
    ${If} $AllUsers == 1
        WriteRegExpandStr HKLM "${MACHINE_ENVIRONMENT}" "Path" "${VALUE}"
    ${Else}
        WriteRegExpandStr HKCU "${USER_ENVIRONMENT}" "Path" "${VALUE}"
    ${EndIf}
    ; Programs started afterwards (a new command prompt) see the change.
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
!macroend

; Pushes PATH without the entries equal to FOLDER (any case, with or without a
; trailing backslash); $R9 is 1 when one was there.
!macro PathWithout UN
Function ${UN}PathWithout
    Exch $0     ; folder
    Exch
    Exch $1     ; PATH
    Push $2
    Push $3
    Push $4
    StrCpy $2 ""    ; what is kept
    StrCpy $R9 0
    ${DoUntil} $1 == ""
        ; One entry: up to the next ';'.
        StrCpy $3 0
        ${Do}
            StrCpy $4 $1 1 $3
            ${If} $4 == ";"
            ${OrIf} $4 == ""
                ${ExitDo}
            ${EndIf}
            IntOp $3 $3 + 1
        ${Loop}
        StrCpy $4 $1 $3
        IntOp $3 $3 + 1
        StrCpy $1 $1 "" $3
        ${If} $4 == $0
        ${OrIf} $4 == "$0\"
            StrCpy $R9 1
        ${ElseIf} $4 != ""
            ${If} $2 == ""
                StrCpy $2 $4
            ${Else}
                StrCpy $2 "$2;$4"
            ${EndIf}
        ${EndIf}
    ${Loop}
    StrCpy $0 $2
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro PathWithout ""
!insertmacro PathWithout "un."

Function AddFolderToPath
    Call ReadPath
    Pop $0
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONEXCLAMATION "Your PATH is too long to be changed safely, so the command-line \
            tools were not added to it. Start them from $INSTDIR, or add that folder to PATH yourself." /SD IDOK
        Return
    ${EndIf}
    Push $0
    Push $INSTDIR
    Call PathWithout
    Pop $1
    ; Already there (the user's own entry): left as it is, and to the user.
    ${If} $R9 == 1
        Return
    ${EndIf}
    ${If} $1 == ""
        StrCpy $1 $INSTDIR
    ${Else}
        StrCpy $1 "$1;$INSTDIR"
    ${EndIf}
    !insertmacro WritePath $1
    ; The uninstaller takes out only what the installer put in.
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "TunewrightAddedToPath" 1
FunctionEnd

Function un.RemoveFolderFromPath
    Call un.ReadPath
    Pop $0
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONEXCLAMATION "Your PATH is too long to be changed safely: remove $INSTDIR \
            from it yourself." /SD IDOK
        Return
    ${EndIf}
    Push $0
    Push $INSTDIR
    Call un.PathWithout
    Pop $1
    ${If} $R9 == 0
        Return
    ${EndIf}
    ; A PATH the installer made holds nothing else: it goes as a whole.
    ${If} $1 == ""
        ${If} $AllUsers == 1
            DeleteRegValue HKLM "${MACHINE_ENVIRONMENT}" "Path"
        ${Else}
            DeleteRegValue HKCU "${USER_ENVIRONMENT}" "Path"
        ${EndIf}
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${Else}
        !insertmacro WritePath $1
    ${EndIf}
FunctionEnd

; The installer.

; An earlier installation of this mode goes first, through its own uninstaller,
; so that files, shortcuts and a PATH entry of another version never linger.
Function RemoveEarlier
    ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == ""
    ${OrIfNot} ${FileExists} "$0\uninstall.exe"
        Return
    ${EndIf}
    ; A copy, since an uninstaller cannot replace itself while it runs.
    InitPluginsDir
    CopyFiles /SILENT "$0\uninstall.exe" "$PLUGINSDIR\earlier-uninstall.exe"
    ${If} $AllUsers == 1
        ExecWait '"$PLUGINSDIR\earlier-uninstall.exe" /S /AllUsers _?=$0' $1
    ${Else}
        ExecWait '"$PLUGINSDIR\earlier-uninstall.exe" /S /CurrentUser _?=$0' $1
    ${EndIf}
    Delete "$PLUGINSDIR\earlier-uninstall.exe"
FunctionEnd

Section "${PRODUCT_NAME}" SectionProgram
    SectionIn RO
    Call RemoveEarlier

    SetOutPath "$INSTDIR"
    File "/oname=tunewright.exe" "${PROGRAM_EXE}"
    File "/oname=tunewright-demo.exe" "${DEMO_EXE}"
    File "/oname=tunewright-cli.exe" "${CLI_EXE}"
    File "/oname=LICENSE.txt" "${LICENSE_FILE}"
    File "/oname=README.txt" "${README_FILE}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortCut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\tunewright.exe" "" "$INSTDIR\tunewright.exe" 0
    CreateShortCut "$SMPROGRAMS\${DEMO_NAME}.lnk" "$INSTDIR\tunewright-demo.exe" "" "$INSTDIR\tunewright-demo.exe" 0

    ; Apps & features.
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PRODUCT_PUBLISHER}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tunewright.exe,0"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    ${If} $AllUsers == 1
        WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /AllUsers'
        WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S /AllUsers'
    ${Else}
        WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /CurrentUser'
        WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S /CurrentUser'
    ${EndIf}
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "URLInfoAbout" "${PRODUCT_URL}"
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Add the command-line tools to PATH" SectionPath
    Call AddFolderToPath
SectionEnd

; Defined after the sections, whose indices it sets.
Function .onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/AddToPath" $1
    ${IfNot} ${Errors}
        StrCpy $AddToPath 1
    ${EndIf}

    ; Every user when asked for, or when run elevated; /CurrentUser overrides that.
    UserInfo::GetAccountType
    Pop $1
    StrCpy $AllUsers 0
    ${If} $1 == "Admin"
        StrCpy $AllUsers 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $0 "/AllUsers" $1
    ${IfNot} ${Errors}
        StrCpy $AllUsers 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $0 "/CurrentUser" $1
    ${IfNot} ${Errors}
        StrCpy $AllUsers 0
    ${EndIf}

    ${If} $AllUsers == 1
        UserInfo::GetAccountType
        Pop $1
        ${If} $1 != "Admin"
            MessageBox MB_OK|MB_ICONSTOP "Installing for every user needs administrator rights: run the \
                installer as administrator, or without /AllUsers to install for yourself only." /SD IDOK
            SetErrorLevel 740   ; ERROR_ELEVATION_REQUIRED
            Quit
        ${EndIf}
    ${EndIf}
    Call UseMode

    ; Over an earlier installation that put the tools on PATH, they stay there.
    ReadRegDWORD $1 SHCTX "${UNINSTALL_KEY}" "TunewrightAddedToPath"
    ${If} $1 == 1
        StrCpy $AddToPath 1
    ${EndIf}
    ${If} $AddToPath == 1
        SectionSetFlags ${SectionPath} ${SF_SELECTED}
    ${EndIf}

    ; /D= sets the folder before this runs; without it, where it was installed
    ; before, else the usual place for the mode.
    ${If} $INSTDIR == ""
        ReadRegStr $INSTDIR SHCTX "${UNINSTALL_KEY}" "InstallLocation"
    ${EndIf}
    ${If} $INSTDIR == ""
        ${If} $AllUsers == 1
            StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT_NAME}"
        ${Else}
            StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
        ${EndIf}
    ${EndIf}
FunctionEnd

;------------------------------------------------------------------------------
; The uninstaller: what the installer made, and nothing else.

Function un.onInit
    ${un.GetParameters} $0
    ; The mode the uninstall key names; a bare uninstall.exe finds it by its folder.
    StrCpy $AllUsers 0
    SetRegView 64
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $1 == $INSTDIR
        StrCpy $AllUsers 1
    ${EndIf}
    ClearErrors
    ${un.GetOptions} $0 "/AllUsers" $1
    ${IfNot} ${Errors}
        StrCpy $AllUsers 1
    ${EndIf}
    ClearErrors
    ${un.GetOptions} $0 "/CurrentUser" $1
    ${IfNot} ${Errors}
        StrCpy $AllUsers 0
    ${EndIf}
    Call un.UseMode
FunctionEnd

Section "Uninstall"
    ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "TunewrightAddedToPath"
    ${If} $0 == 1
        Call un.RemoveFolderFromPath
    ${EndIf}

    Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
    Delete "$SMPROGRAMS\${DEMO_NAME}.lnk"

    Delete "$INSTDIR\tunewright.exe"
    Delete "$INSTDIR\tunewright-demo.exe"
    Delete "$INSTDIR\tunewright-cli.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Not /r: a folder that holds the user's own files stays, with them.
    RMDir "$INSTDIR"

    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

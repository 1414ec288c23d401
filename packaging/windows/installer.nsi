; The Windows setup of Kovrix Plugin Dunvo: a per-user installation (no administrator) into
; %LOCALAPPDATA%\Programs\Kovrix Plugin Dunvo, with a Start-menu shortcut and an entry under
; Settings > Apps. Made by scripts/package-windows, which passes:
;   /DVERSION=<semver>  /DSTAGE=<folder holding bin\, share\, licenses\>  /DOUTFILE=<setup.exe>
;   /DFILES=<the generated file list, files.nsh>
;
; Modes: interactive; /S silent; /P passive (the progress page only, closing itself, no
; question), which the installer's updater uses together with
;   /WAITPID=<its process id>      wait for that process to end before replacing anything
;   /RELAUNCH=<program path>       start that program when the setup has ended, either way
;   /D=<folder>                    the installed folder to update (last, unquoted)
; A setup started with /WAITPID writes why it failed to updates\failed-setup.txt of the
; installed folder (UTF-16 with its byte-order mark: the version, then the reason, a line each),
; which the program reports at its next start.
;
; Every copy checks its error: NSIS skips a file it cannot write and would still end with 0.
; A failure puts the previous files back and ends with exit code 2. Files of bin\ are renamed
; aside before they are replaced (Windows renames a running program but does not overwrite it);
; what stays aside because it is still running is removed by the program's next start.

Unicode true
Target amd64-unicode
; With a certificate, the uninstaller the setup writes is signed as well.
!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"'
!endif
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Kovrix Plugin Dunvo"
!define PUBLISHER "Kovrix"
!define EXE "kovrix-codex-plugin-installer.exe"
!define APP_ID "app.kovrix.codex-plugin-installer"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define UNINSTALLER "Uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The Evergreen WebView2 runtime's client key, per machine (32-bit view) and per user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
RequestExecutionLevel user
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "FileDescription" "${PRODUCT} ${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${PUBLISHER}"

Var Passive
Var WaitPid
Var Relaunch
Var Aside      ; the suffix of what this run renamed aside
Var Failure    ; why the installation failed

!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\bin\${EXE}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

!include "${FILES}"

Function .onInit
  ${GetParameters} $R0
  StrCpy $Passive 0
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 == ""
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/WAITPID=" $WaitPid
  ${If} ${Errors}
    StrCpy $WaitPid ""
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/RELAUNCH=" $Relaunch
  ${If} ${Errors}
    StrCpy $Relaunch ""
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Waits up to a minute for the updater that started this setup; a program still running after
; that is renamed aside like any other.
Function WaitForUpdater
  ${If} $WaitPid == ""
    Return
  ${EndIf}
  DetailPrint "Ожидание завершения ${PRODUCT} (процесс $WaitPid)…"
  ; SYNCHRONIZE
  System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $WaitPid) p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::WaitForSingleObject(p r0, i 60000) i .r1'
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
FunctionEnd

; Renames every file of bin\ aside under "<name>.<Aside>.aside".
Function MoveBinAside
  FindFirst $0 $1 "$INSTDIR\bin\*"
  ${DoWhile} $1 != ""
    ${If} ${FileExists} "$INSTDIR\bin\$1"
    ${AndIfNot} ${FileExists} "$INSTDIR\bin\$1\*.*"
      StrCpy $2 "$1" "" -6
      ${If} $2 != ".aside"
        ClearErrors
        Rename "$INSTDIR\bin\$1" "$INSTDIR\bin\$1.$Aside.aside"
        ${If} ${Errors}
          StrCpy $Failure "cannot rename $INSTDIR\bin\$1 aside"
          FindClose $0
          Return
        ${EndIf}
      ${EndIf}
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
FunctionEnd

; Puts back what MoveBinAside renamed: every file of bin\ but what earlier runs left aside goes,
; then this run's files come back under their own names.
Function RestoreBinAside
  FindFirst $0 $1 "$INSTDIR\bin\*"
  ${DoWhile} $1 != ""
    StrCpy $2 "$1" "" -6
    ${If} $2 != ".aside"
    ${AndIfNot} ${FileExists} "$INSTDIR\bin\$1\*.*"
      Delete "$INSTDIR\bin\$1"
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
  StrLen $3 ".$Aside.aside"
  IntOp $3 0 - $3
  FindFirst $0 $1 "$INSTDIR\bin\*.$Aside.aside"
  ${DoWhile} $1 != ""
    StrCpy $2 "$1" $3
    Rename "$INSTDIR\bin\$1" "$INSTDIR\bin\$2"
    FindNext $0 $1
  ${Loop}
  FindClose $0
FunctionEnd

; Removes what this run renamed aside; a file still running stays for the program to remove.
Function RemoveBinAside
  FindFirst $0 $1 "$INSTDIR\bin\*.$Aside.aside"
  ${DoWhile} $1 != ""
    Delete "$INSTDIR\bin\$1"
    FindNext $0 $1
  ${Loop}
  FindClose $0
FunctionEnd

; A folder replaced as a whole (share\, licenses\): renamed aside, put back on failure.
!macro FOLDER_ASIDE name
  ${If} $Failure == ""
  ${AndIf} ${FileExists} "$INSTDIR\${name}\*.*"
    ClearErrors
    Rename "$INSTDIR\${name}" "$INSTDIR\${name}.$Aside.aside"
    ${If} ${Errors}
      StrCpy $Failure "cannot rename $INSTDIR\${name} aside"
    ${EndIf}
  ${EndIf}
!macroend
!macro FOLDER_RESTORE name
  ${If} ${FileExists} "$INSTDIR\${name}.$Aside.aside\*.*"
    RMDir /r "$INSTDIR\${name}"
    Rename "$INSTDIR\${name}.$Aside.aside" "$INSTDIR\${name}"
  ${EndIf}
!macroend
!macro FOLDER_REMOVE_ASIDE name
  RMDir /r "$INSTDIR\${name}.$Aside.aside"
!macroend

; One file of the package (files.nsh lists them): its folder, then the copy, each checked.
!macro KOVRIX_FILE dir source
  ${If} $Failure == ""
    ClearErrors
    SetOutPath "$INSTDIR\${dir}"
    File "${STAGE}/${source}"
    ${If} ${Errors}
      StrCpy $Failure "cannot write $INSTDIR\${source}"
    ${EndIf}
  ${EndIf}
!macroend

; The entry under Settings > Apps.
Function WriteUninstallEntry
  ClearErrors
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${If} ${Errors}
    StrCpy $Failure "cannot write the uninstall entry HKCU\${UNINSTALL_KEY}"
  ${EndIf}
FunctionEnd

; Without the Evergreen WebView2 runtime the window cannot show its page. The setup does not
; fail for it: the runtime can be added at any time, the program says so itself when it starts,
; and an updater or a deployment running the setup silently must not be refused for it.
Function CheckWebView2
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    Return
  ${EndIf}
  DetailPrint "Не найден Microsoft Edge WebView2 Runtime. Скачайте его: ${WEBVIEW2_URL}"
  ${IfNot} ${Silent}
  ${AndIf} $Passive == 0
    MessageBox MB_OK|MB_ICONINFORMATION "Для работы ${PRODUCT} нужен Microsoft Edge WebView2 Runtime, а он не найден на этом компьютере.$\r$\n$\r$\nСкачайте и установите его с сайта Microsoft:$\r$\n${WEBVIEW2_URL}$\r$\n$\r$\n${PRODUCT} будет установлен; запустите его после установки Runtime."
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  SetDetailsPrint both
  StrCpy $Failure ""
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  Call WaitForUpdater
  Delete "$INSTDIR\updates\failed-setup.txt"
  System::Call 'kernel32::GetTickCount() i .r0'
  StrCpy $Aside "$0"

  Call MoveBinAside
  !insertmacro FOLDER_ASIDE share
  !insertmacro FOLDER_ASIDE licenses
  ${If} $Failure == ""
    !insertmacro KOVRIX_INSTALL_FILES
  ${EndIf}
  ${If} $Failure == ""
    ClearErrors
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    ${If} ${Errors}
      StrCpy $Failure "cannot write $INSTDIR\${UNINSTALLER}"
    ${EndIf}
  ${EndIf}

  ${If} $Failure != ""
    DetailPrint "Установка не выполнена: $Failure"
    Call RestoreBinAside
    !insertmacro FOLDER_RESTORE share
    !insertmacro FOLDER_RESTORE licenses
    Call Failed
  ${EndIf}
  Call RemoveBinAside
  !insertmacro FOLDER_REMOVE_ASIDE share
  !insertmacro FOLDER_REMOVE_ASIDE licenses

  ClearErrors
  CreateShortcut "${SHORTCUT}" "$INSTDIR\bin\${EXE}" "" "$INSTDIR\bin\${EXE}" 0
  ${If} ${Errors}
    StrCpy $Failure "cannot create the shortcut ${SHORTCUT}"
    Call Failed
  ${EndIf}
  Call WriteUninstallEntry
  ${If} $Failure != ""
    Call Failed
  ${EndIf}
  Call CheckWebView2
SectionEnd

; Records the failure for the program, starts what the updater asked for and ends with 2.
Function Failed
  ${If} $WaitPid != ""
    CreateDirectory "$INSTDIR\updates"
    ClearErrors
    FileOpen $0 "$INSTDIR\updates\failed-setup.txt" w
    ${IfNot} ${Errors}
      ; UTF-16: the reason may name a folder in any script.
      FileWriteUTF16LE /BOM $0 "${VERSION}$\n$Failure$\n"
      FileClose $0
    ${EndIf}
  ${EndIf}
  Call Relaunch
  SetErrorLevel 2
  ${If} $Passive == 1
  ${OrIf} ${Silent}
    Quit
  ${EndIf}
  Abort "Установка ${PRODUCT} ${VERSION} не выполнена: $Failure. Установленная версия сохранена."
FunctionEnd

Function Relaunch
  ${If} $Relaunch != ""
    Exec '"$Relaunch"'
    StrCpy $Relaunch ""
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  Call Relaunch
FunctionEnd

Section "Uninstall"
  SetDetailsPrint both
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\share"
  RMDir /r "$INSTDIR\licenses"
  RMDir /r "$INSTDIR\updates"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DetailPrint "${PRODUCT} удалён. Данные приложения ($APPDATA\${APP_ID}) и папка Kovrix в $PROFILE сохранены."
  ${IfNot} ${Silent}
    MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} удалён.$\r$\n$\r$\nДанные приложения ($APPDATA\${APP_ID}) и папка Kovrix в $PROFILE сохранены: удалите их сами, если они больше не нужны."
  ${EndIf}
SectionEnd

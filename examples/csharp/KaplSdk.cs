// KAPLSDK for .NET and Mono: the exports as P/Invoke declarations.
//
// On Windows the library is the 32-bit KAPLSDK.dll: build the program for
// x86 (csc/mcs -platform:x86, or <PlatformTarget>x86</PlatformTarget>) and put
// KAPLSDK.dll and KADCLIB.dll next to it. On Linux the library is
// libkaplsdk.so.1; KaplDemo.exe.config maps the name for Mono.
//
// The exports are stdcall (CallingConvention.StdCall, what DllImport assumes
// on Windows anyway); every callback is cdecl, so each delegate type carries
// [UnmanagedFunctionPointer(CallingConvention.Cdecl)]. A delegate handed to
// the library must stay alive (a static field) for as long as the library
// may call it. Callbacks run on the library's threads.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Kapl
{
    [StructLayout(LayoutKind.Sequential)]
    public struct HeaderData
    {
        public uint Magic;
        public int Width;
        public int Height;
        public int TotalFrames;
        public int FrameRateFlag;
        public int HeaderExtra;
    }

    // A Windows RECT, in screen coordinates.
    [StructLayout(LayoutKind.Sequential)]
    public struct Rect
    {
        public int Left, Top, Right, Bottom;
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void FrameCallback(int player, IntPtr planeY, IntPtr planeU, IntPtr planeV,
                                       int lumaPitch, int chromaPitch);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void NotifyCallback(int player, int code, IntPtr user);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void LogCallback(int level, int player, IntPtr message, IntPtr user);

    public static class KaplSdk
    {
        const string Library = "KAPLSDK";
        const CallingConvention Call = CallingConvention.StdCall;

        public const int MaxPlayers = 32;
        public const int NotifySnapshotReady = 1;
        public const int NotifyPlaybackEnd = 2;
        public const int NotifySnapshotRefused = 3;
        public const int LogError = 1, LogWarning = 2, LogInfo = 3, LogDebug = 4;

        [DllImport(Library, CallingConvention = Call)] public static extern int KAPL_InitSDK();
        [DllImport(Library, CallingConvention = Call)] public static extern int KAPL_ReleaseSDK();
        [DllImport(Library, CallingConvention = Call)]
        public static extern IntPtr KAPL_RegisterNotify(IntPtr window, uint message);
        [DllImport(Library, CallingConvention = Call)]
        public static extern IntPtr KAPL_SetCallBack(FrameCallback callback);
        [DllImport(Library, CallingConvention = Call)] public static extern int KAPL_CreatePlayer();
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_ReleasePlayer(int player);
        [DllImport(Library, CallingConvention = Call)]
        static extern int KAPL_OpenFileUtf8(int player, byte[] path);
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_GetHeaderData(int player, out HeaderData header);
        [DllImport(Library, CallingConvention = Call)] public static extern int KAPL_Play(int player);
        [DllImport(Library, CallingConvention = Call)] public static extern void KAPL_Pause(int player);
        [DllImport(Library, CallingConvention = Call)] public static extern int KAPL_Stop(int player);
        [DllImport(Library, CallingConvention = Call)]
        public static extern void KAPL_StepForward(int player);
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_GotoKeyFrame(int player, int frame, int pauseAfter);
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_GetTotalFrames(int player);
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_GetCurFrameNum(int player);
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_GetBitmapSize(int player, out int width, out int height);
        // The buffer's size goes with the request: nothing is written beyond it.
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_GetBitmapSized(int player, IntPtr buffer, int bufferSize);
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_OpenStream(int player, ref HeaderData header, int reserved);
        // A packet whose frame word claims more than packetSize bytes is refused.
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_WriteToStreamOneFrameSized(int player, byte[] packet,
                                                                 int packetSize);
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_CloseStream(int player);
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_SetVideoPreview(int player, IntPtr window, ref Rect area,
                                                      int on);
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_SetAudioPreview(int player, IntPtr window, int on);
        [DllImport(Library, CallingConvention = Call)] public static extern int KAPL_GetVersion();
        [DllImport(Library, CallingConvention = Call)]
        static extern int KAPL_GetLastErrorText(byte[] buffer, int size);
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_SetNotifyCallback(NotifyCallback callback, IntPtr user);
        [DllImport(Library, CallingConvention = Call)]
        public static extern int KAPL_SetLogCallback(LogCallback callback, IntPtr user);

        // Opens a recording by any name (UTF-8 on the library's side).
        public static bool OpenFile(int player, string path)
        {
            byte[] utf8 = Encoding.UTF8.GetBytes(path + "\0");
            return KAPL_OpenFileUtf8(player, utf8) == 1;
        }

        // The reason for this thread's last failed export.
        public static string LastError()
        {
            byte[] buffer = new byte[512];
            int length = KAPL_GetLastErrorText(buffer, buffer.Length);
            return Encoding.UTF8.GetString(buffer, 0, Math.Min(length, buffer.Length - 1));
        }

        public static Version Version
        {
            get
            {
                int v = KAPL_GetVersion();
                return new Version(v >> 16, (v >> 8) & 0xFF, v & 0xFF);
            }
        }
    }
}

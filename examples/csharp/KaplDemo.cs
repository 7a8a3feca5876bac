// Plays a recording to its end through KAPLSDK: counts the pictures in a
// frame callback, learns of the end and of a finished snapshot through the
// notify callback, and writes the snapshot (taken while it plays) as a BMP
// file into a pinned buffer.
//
// Usage: KaplDemo.exe recording.kap [snapshot.bmp]
// Build: mcs -out:KaplDemo.exe KaplSdk.cs KaplDemo.cs   (add -platform:x86 for Windows)
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;
using Kapl;

static class KaplDemo
{
    // Kept alive in static fields: the library calls them until released.
    static readonly FrameCallback OnFrame = (player, y, u, v, lumaPitch, chromaPitch) =>
        Interlocked.Increment(ref frames);
    static readonly NotifyCallback OnNotice = (player, code, user) =>
    {
        if (code == KaplSdk.NotifyPlaybackEnd) ended.Set();
        if (code == KaplSdk.NotifySnapshotReady) snapshotReady.Set();
    };
    static readonly LogCallback OnLog = (level, player, message, user) =>
    {
        if (level <= KaplSdk.LogWarning)
            Console.Error.WriteLine("kaplsdk: " + Marshal.PtrToStringAnsi(message));
    };

    static int frames;
    static readonly ManualResetEvent ended = new ManualResetEvent(false);
    static readonly ManualResetEvent snapshotReady = new ManualResetEvent(false);

    static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: KaplDemo.exe recording.kap [snapshot.bmp]");
            return 2;
        }
        string snapshotPath = args.Length > 1 ? args[1] : "snapshot.bmp";
        Console.WriteLine("KAPLSDK " + KaplSdk.Version);
        KaplSdk.KAPL_SetLogCallback(OnLog, IntPtr.Zero);
        // 0 only means that there is no display device (on Linux: no SDL video).
        Console.WriteLine("display device: " + (KaplSdk.KAPL_InitSDK() == 1 ? "yes" : "no"));
        KaplSdk.KAPL_SetNotifyCallback(OnNotice, IntPtr.Zero);
        KaplSdk.KAPL_SetCallBack(OnFrame);

        int player = KaplSdk.KAPL_CreatePlayer();
        if (player < 0 || !KaplSdk.OpenFile(player, args[0]))
        {
            Console.Error.WriteLine(KaplSdk.LastError());
            KaplSdk.KAPL_ReleaseSDK();
            return 1;
        }
        HeaderData header;
        KaplSdk.KAPL_GetHeaderData(player, out header);
        int total = KaplSdk.KAPL_GetTotalFrames(player);
        Console.WriteLine(args[0] + ": " + header.Width + " x " + header.Height + ", " + total +
                          " frames");

        // The snapshot buffer is pinned until the notice says it is written.
        int width, height;
        KaplSdk.KAPL_GetBitmapSize(player, out width, out height);
        byte[] pixels = new byte[width * height * 4];
        GCHandle pinned = GCHandle.Alloc(pixels, GCHandleType.Pinned);
        int result = 1;
        try
        {
            if (KaplSdk.KAPL_Play(player) != 1)
            {
                Console.Error.WriteLine("cannot play: " + KaplSdk.LastError());
                return 1;
            }
            KaplSdk.KAPL_GetBitmapSized(player, pinned.AddrOfPinnedObject(), pixels.Length);
            bool snapshot = snapshotReady.WaitOne(TimeSpan.FromSeconds(60));
            bool end = ended.WaitOne(TimeSpan.FromSeconds(120));
            Console.WriteLine("frames delivered: " + frames + " of " + total);
            Console.WriteLine("end notice: " + (end ? "yes" : "no"));
            if (snapshot)
            {
                WriteBitmap(snapshotPath, pixels, width, height);
                Console.WriteLine("snapshot " + width + "x" + height + " written to " + snapshotPath);
            }
            result = end && snapshot && frames == total ? 0 : 1;
        }
        finally
        {
            KaplSdk.KAPL_ReleasePlayer(player);  // no request is pending after this
            KaplSdk.KAPL_ReleaseSDK();
            pinned.Free();
        }
        return result;
    }

    // A 32-bit bottom-up BMP, the rows as the library wrote them.
    static void WriteBitmap(string path, byte[] pixels, int width, int height)
    {
        using (var file = new BinaryWriter(File.Create(path)))
        {
            file.Write((ushort)0x4D42);  // "BM"
            file.Write(14 + 40 + pixels.Length);
            file.Write(0);
            file.Write(14 + 40);
            file.Write(40);  // BITMAPINFOHEADER
            file.Write(width);
            file.Write(height);  // positive: bottom-up
            file.Write((ushort)1);
            file.Write((ushort)32);
            file.Write(0);  // BI_RGB
            file.Write(pixels.Length);
            file.Write(2835);
            file.Write(2835);
            file.Write(0);
            file.Write(0);
            file.Write(pixels);
        }
    }
}
